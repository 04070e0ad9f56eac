#pragma once
/// The one error channel of the program: the failing call throws a standard
/// exception whose text says what failed, and the run turns it into one line
/// on standard error.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace clipcorpus {

inline constexpr int failure_status = 1;
inline constexpr int usage_status = 2;

/// Ends the run: `message` says what failed, e.g. "cannot create folder 'x': File exists".
[[noreturn]] void fail(const std::string& message);

/// A failure that keeps the system's reason, so that a caller can tell a
/// shortage of resources from other faults; reads "<message>: <reason>".
class system_failure : public std::runtime_error {
 public:
  system_failure(const std::string& message, std::error_code reason);
  const std::error_code& code() const noexcept { return reason_; }

 private:
  std::error_code reason_;
};

/// Ends the run with a system_failure.
[[noreturn]] void fail(const std::string& message, std::error_code reason);

/// The path in single quotes, as messages show it.
std::string quoted(const std::filesystem::path& path);

}  // namespace clipcorpus
