/*
 * Validates strict UTF-8, counts or trims text by code points, and spots UTF-16 and UTF-32 text by
 * byte-order marks or zero-byte patterns. The validator picks the sequence length from the lead
 * byte and narrows the range of the second byte. The counting and trimming helpers trust their
 * input and find code points only by their non-continuation bytes.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace clipcorpus {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid_utf8(bytes) == bytes.size(); }

std::size_t first_invalid_utf8(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    // The allowed range of the second byte rules out overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;
      if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;
      if (lead == 0xF4) second_max = 0x8F;
    } else {
      // Leads 0x80 to 0xC1 and above 0xF4 start no valid sequence, so the walk stops on them.
      break;
    }
    // A sequence cut short by the end, or a second byte out of range, stops the walk with p still
    // on the lead byte, which becomes the returned offset.
    if (static_cast<std::size_t>(end - p) < length || p[1] < second_min || p[1] > second_max)
      break;
    bool continued = true;
    for (std::size_t i = 2; i < length; ++i) continued = continued && is_continuation(p[i]);
    if (!continued) break;
    p += length;
  }
  return static_cast<std::size_t>(p - begin);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  return count;
}

std::string_view drop_last_code_points(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  // Each step backs over continuation bytes to a lead byte: for "aé" (61 C3 A9), dropping one
  // leaves end at 1, giving "a".
  for (std::size_t dropped = 0; dropped < count && end > 0; ++dropped) {
    --end;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  }
  return text.substr(0, end);
}

std::string_view foreign_byte_order_mark(std::string_view start) {
  using namespace std::string_view_literals;
  // UTF-32 LE first: its mark begins with UTF-16 LE's.
  if (start.starts_with("\xFF\xFE\0\0"sv) || start.starts_with("\0\0\xFE\xFF"sv)) return "UTF-32";
  if (start.starts_with("\xFF\xFE"sv) || start.starts_with("\xFE\xFF"sv)) return "UTF-16";
  return {};
}

std::string_view unmarked_wide_encoding(std::string_view start) {
  // Marked text is left to foreign_byte_order_mark; "AB" in UTF-16 LE (41 00 42 00) matches the
  // third pattern.
  if (start.size() < 4 || !foreign_byte_order_mark(start).empty()) return {};
  const auto zero = [&](std::size_t i) { return start[i] == '\0'; };
  if (!zero(0) && zero(1) && zero(2) && zero(3)) return "UTF-32";
  if (zero(0) && zero(1) && zero(2) && !zero(3)) return "UTF-32";
  if (!zero(0) && zero(1) && !zero(2) && zero(3)) return "UTF-16";
  if (zero(0) && !zero(1) && zero(2) && !zero(3)) return "UTF-16";
  return {};
}

}  // namespace clipcorpus
