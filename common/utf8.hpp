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

}  // namespace clipcorpus
