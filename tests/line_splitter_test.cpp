/*
 * Checks that the line splitter yields the same numbered lines however its input is cut into
 * blocks. Each input is fed in blocks of every size, so a "\r\n" pair can be split between two
 * feeds. Each block goes through feed_lines, then finish_lines reports any line still open.
 */
#include "intake/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace clipcorpus {
namespace {

using numbered_lines = std::vector<std::pair<std::string, std::uint64_t>>;

// Slices follow each other and the last may be shorter; "a\r\nb" in blocks of 2 becomes "a\r" and
// "\nb".
numbered_lines split_in_blocks(const std::string& input, std::size_t block_size) {
  numbered_lines lines;
  const auto collect = [&](std::string_view line, std::uint64_t number) {
    lines.emplace_back(std::string(line), number);
  };
  line_splitter splitter;
  for (std::size_t start = 0; start < input.size(); start += block_size)
    feed_lines(splitter, std::string_view(input).substr(start, block_size), collect);
  // Without this call, a last line with no terminator, such as "d", would never be reported.
  finish_lines(splitter, collect);
  return lines;
}

TEST(FeedLines, TerminatorsAtEveryBlockBoundary) {
  struct row {
    std::string input;
    numbered_lines expected;
  };
  const row rows[] = {
      {"", {}},
      {"a", {{"a", 1}}},
      {"a\n", {{"a", 1}}},
      {"a\r\n", {{"a", 1}}},
      {"a\r", {{"a", 1}}},
      {"a\nb", {{"a", 1}, {"b", 2}}},
      {"a\r\nb\rc\nd", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}},
      {"\n\n", {{"", 1}, {"", 2}}},
      {"\r\r\n\n", {{"", 1}, {"", 2}, {"", 3}}},
      {"\n\r", {{"", 1}, {"", 2}}},
      {"x|y\r\r", {{"x|y", 1}, {"", 2}}},
      {"long line here\r\nand another\r\n", {{"long line here", 1}, {"and another", 2}}},
  };
  // Sizes run from 1 to one past the length, so one pass holds the whole input in a single block.
  for (const row& r : rows)
    for (std::size_t block = 1; block <= r.input.size() + 1; ++block)
      EXPECT_EQ(split_in_blocks(r.input, block), r.expected)
          << "input '" << r.input << "' in blocks of " << block;
}

}  // namespace
}  // namespace clipcorpus
