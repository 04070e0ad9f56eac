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
  };
  const row rows[] = {
      {"", true, "empty"},
      {"plain ascii|text", true, "ascii"},
      {"Gr\xC3\xBC\xC3\x9F" "e", true, "two-byte"},
      {"\xE2\x82\xAC", true, "euro sign"},
      {"\xF0\x9F\x98\x80", true, "emoji"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"\xED\x9F\xBF", true, "U+D7FF"},
      {"\xEE\x80\x80", true, "U+E000"},
      {"e\xCC\x81\xE2\x80\x8F", true, "combining mark, RLM"},
      {std::string("a\0b", 3), true, "NUL is a code point"},
      {"\x80", false, "lone continuation"},
      {"\xC0\xAF", false, "overlong slash"},
      {"\xC1\xBF", false, "overlong two-byte"},
      {"\xE0\x80\xAF", false, "overlong three-byte"},
      {"\xE0\x9F\xBF", false, "overlong three-byte max"},
      {"\xF0\x80\x80\xAF", false, "overlong four-byte"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte max"},
      {"\xED\xA0\x80", false, "high surrogate"},
      {"\xED\xBF\xBF", false, "low surrogate"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", false, "lead F5"},
      {"\xFF", false, "FF"},
      {"\xC3", false, "cut-off two-byte"},
      {"\xE2\x82", false, "cut-off three-byte"},
      {"\xF0\x9F\x98", false, "cut-off four-byte"},
      {"\xE2\x28\xA1", false, "bad continuation"},
      {"\xC3\xBC\xC3", false, "cut off after a good one"},
  };
  for (const row& r : rows) EXPECT_EQ(is_valid_utf8(r.bytes), r.valid) << r.why;
}

TEST(DropLastCodePoints, CountsCodePointsNotBytes) {
  EXPECT_EQ(drop_last_code_points("clip_01.wav", 4), "clip_01");
  EXPECT_EQ(drop_last_code_points("a.wa", 4), "");
  EXPECT_EQ(drop_last_code_points("abc", 4), "");
  EXPECT_EQ(drop_last_code_points("", 4), "");
  EXPECT_EQ(drop_last_code_points("Gr\xC3\xBC\xC3\x9F" "e.wäv", 4), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(drop_last_code_points("x\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4), "x");
}

}  // namespace
}  // namespace clipcorpus
