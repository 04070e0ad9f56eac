#pragma once
/// The one error channel of the program: the failing call throws a standard
/// exception whose text says what failed, and the run turns it into one line
/// on standard error.

#include <filesystem>
#include <string>

namespace clipcorpus {

inline constexpr int failure_status = 1;
inline constexpr int usage_status = 2;

/// Ends the run: `message` says what failed, e.g. "cannot create folder 'x': File exists".
[[noreturn]] void fail(const std::string& message);

/// The path in single quotes, as messages show it.
std::string quoted(const std::filesystem::path& path);

}  // namespace clipcorpus
