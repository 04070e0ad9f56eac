/*
 * Tests the UTF-8 helpers. Validation and the position of the first bad sequence are checked on a
 * table of valid and invalid bytes. Other tests drop and count code points, and spot UTF-16 or
 * UTF-32 text without a byte-order mark from the zero bytes at its start.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace clipcorpus {
namespace {

TEST(IsValidUtf8, Samples) {
  struct row {
    std::string bytes;
    bool valid;
    const char* why;
    std::size_t first_invalid;  ///< where the first bad sequence starts
  };
  // all marks a valid row, for which first_invalid_utf8 must return the whole length.
  constexpr std::size_t all = std::string::npos;
  const row rows[] = {
      {"", true, "empty", all},
      {"plain ascii|text", true, "ascii", all},
      {"Gr\xC3\xBC\xC3\x9F" "e", true, "two-byte", all},
      {"\xE2\x82\xAC", true, "euro sign", all},
      {"\xF0\x9F\x98\x80", true, "emoji", all},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF", all},
      {"\xED\x9F\xBF", true, "U+D7FF", all},
      {"\xEE\x80\x80", true, "U+E000", all},
      {"e\xCC\x81\xE2\x80\x8F", true, "combining mark, RLM", all},
      {std::string("a\0b", 3), true, "NUL is a code point", all},
      {"\x80", false, "lone continuation", 0},
      {"\xC0\xAF", false, "overlong slash", 0},
      {"\xC1\xBF", false, "overlong two-byte", 0},
      {"\xE0\x80\xAF", false, "overlong three-byte", 0},
      {"\xE0\x9F\xBF", false, "overlong three-byte max", 0},
      {"\xF0\x80\x80\xAF", false, "overlong four-byte", 0},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte max", 0},
      {"\xED\xA0\x80", false, "high surrogate", 0},
      {"\xED\xBF\xBF", false, "low surrogate", 0},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF", 0},
      {"\xF5\x80\x80\x80", false, "lead F5", 0},
      {"\xFF", false, "FF", 0},
      {"\xC3", false, "cut-off two-byte", 0},
      {"\xE2\x82", false, "cut-off three-byte", 0},
      {"\xF0\x9F\x98", false, "cut-off four-byte", 0},
      {"\xE2\x28\xA1", false, "bad continuation", 0},
      {"\xC3\xBC\xC3", false, "cut off after a good one", 2},
      {"caf\xE9 au lait|x", false, "Windows-1252 e acute", 3},
      {"ok\xE2\x82\xAC\xE2\x28\xA1", false, "bad continuation after a good one", 5},
      {"\xF0\x9F\x98\x80x\x80", false, "lone continuation after an emoji", 5},
  };
  // Both functions check every row, so they must agree: a row is valid exactly when its first
  // invalid position equals its size.
  for (const row& r : rows) {
    EXPECT_EQ(is_valid_utf8(r.bytes), r.valid) << r.why;
    EXPECT_EQ(first_invalid_utf8(r.bytes), r.first_invalid == all ? r.bytes.size() : r.first_invalid)
        << r.why;
  }
}

TEST(DropLastCodePoints, CountsCodePointsNotBytes) {
  // ".wav" is four code points, so dropping four leaves "clip_01".
  EXPECT_EQ(drop_last_code_points("clip_01.wav", 4), "clip_01");
  // Four code points or fewer leave an empty result, the empty string included.
  EXPECT_EQ(drop_last_code_points("a.wa", 4), "");
  EXPECT_EQ(drop_last_code_points("abc", 4), "");
  EXPECT_EQ(drop_last_code_points("", 4), "");
  // A multi-byte sequence counts as one code point, both in the kept part and in the dropped one.
  EXPECT_EQ(drop_last_code_points("Gr\xC3\xBC\xC3\x9F" "e.wäv", 4), "Gr\xC3\xBC\xC3\x9F" "e");
  // Each of the four trailing four-byte sequences is one code point, so only the x stays.
  EXPECT_EQ(drop_last_code_points("x\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4), "x");
}

TEST(CodePointCount, CountsLeadBytes) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("abc"), 3u);
  // Multi-byte sequences count once each, so the expected count is below the byte length.
  EXPECT_EQ(code_point_count("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"), 7u);
}

// Text saved without a byte-order mark in UTF-16 or UTF-32: the zero bytes
// around its first two characters. Valid UTF-8 that names a file in its first
// line has no zero byte there, and a marked file is left to the mark's check.
TEST(UnmarkedWideEncoding, Samples) {
  using namespace std::string_literals;
  struct row {
    std::string start;
    const char* encoding;
  };
  // Zero bytes at every second place give UTF-16, and zero bytes at three places in every four
  // give UTF-32, on either side of the character.
  const row rows[] = {
      {"a\0.\0w\0"s, "UTF-16"},
      {"\0a\0.\0w"s, "UTF-16"},
      {"\xE9\0a\0"s, "UTF-16"},
      {"a\0\0\0.\0\0\0"s, "UTF-32"},
      {"\0\0\0a\0\0\0."s, "UTF-32"},
      {"a.wav|one\n"s, ""},
      {"\xEF\xBB\xBF" "a.wav|one"s, ""},
      {"\xFF\xFE" "a\0"s, ""},
      {"\xFE\xFF\0a"s, ""},
      {"\xFF\xFE\0\0a\0\0\0"s, ""},
      {"\0\0\xFE\xFF\0\0\0a"s, ""},
      {"a\0"s, ""},
      {"\0\0\0\0"s, ""},
      {"ab\0\0"s, ""},
      {"a.wav|x\0\0"s, ""},
      {""s, ""},
  };
  // PrintToString shows the zero bytes of a failing row in a readable form.
  for (const row& r : rows)
    EXPECT_EQ(unmarked_wide_encoding(r.start), std::string_view(r.encoding))
        << testing::PrintToString(r.start);
}

}  // namespace
}  // namespace clipcorpus
