#pragma once
/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
/// no cut-off sequences.

#include <cstddef>
#include <string_view>

namespace clipcorpus {

bool is_valid_utf8(std::string_view bytes);

/// `text` without its last `count` code points (all of it gone when shorter).
/// `text` must be valid UTF-8.
std::string_view drop_last_code_points(std::string_view text, std::size_t count);

/// The encoding whose byte-order mark `start` (a file's first bytes) begins
/// with: "UTF-32" or "UTF-16" (either byte order), else empty. None of these
/// marks is valid UTF-8, so a file they start is never read as UTF-8.
std::string_view foreign_byte_order_mark(std::string_view start);

}  // namespace clipcorpus
