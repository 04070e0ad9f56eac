#pragma once
/// The one error channel of the program: the failing call throws a
/// run_failure, and the run turns it into one line on standard error.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace clipcorpus {

inline constexpr int failure_status = 1;
inline constexpr int usage_status = 2;

struct run_failure : std::runtime_error {
  run_failure(const std::string& message, int exit_status)
      : std::runtime_error(message), status(exit_status) {}
  int status;
};

/// Ends the run: `message` says what failed, e.g. "cannot create folder 'x': File exists".
[[noreturn]] void fail(const std::string& message, int status = failure_status);

/// The path in single quotes, as messages show it.
std::string quoted(const std::filesystem::path& path);

/// The system's text for an errno value, e.g. "File exists".
std::string system_reason(int error_number);

/// fail() with "<what> '<path>': <reason of errno>".
[[noreturn]] void fail_with_errno(const std::string& what, const std::filesystem::path& path,
                                  int error_number);

}  // namespace clipcorpus
