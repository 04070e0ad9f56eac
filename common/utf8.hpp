#pragma once
/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
/// no cut-off sequences.

#include <cstddef>
#include <string_view>

namespace clipcorpus {

bool is_valid_utf8(std::string_view bytes);

/// Where the first invalid sequence of `bytes` starts (its lead byte, or the
/// stray byte), or `bytes.size()` when all of it is valid.
std::size_t first_invalid_utf8(std::string_view bytes);

/// The number of code points in `text`, which must be valid UTF-8.
std::size_t code_point_count(std::string_view text);

/// `text` without its last `count` code points (all of it gone when shorter).
/// `text` must be valid UTF-8.
std::string_view drop_last_code_points(std::string_view text, std::size_t count);

/// The encoding whose byte-order mark `start` (a file's first bytes) begins
/// with: "UTF-32" or "UTF-16" (either byte order), else empty. None of these
/// marks is valid UTF-8, so a file they start is never read as UTF-8.
std::string_view foreign_byte_order_mark(std::string_view start);

/// "UTF-16" or "UTF-32" when `start` (a file's first bytes, without a
/// byte-order mark) has the zero bytes of those encodings around its first two
/// characters, as text written without a mark does; else empty. Such bytes
/// are valid UTF-8, but a line that holds them names no file.
std::string_view unmarked_wide_encoding(std::string_view start);

}  // namespace clipcorpus
