#include "common/failure.hpp"

#include <system_error>

#include "common/host.hpp"

namespace clipcorpus {

void fail(const std::string& message, int status) { throw run_failure(message, status); }

std::string quoted(const std::filesystem::path& path) {
  std::string text = native_path_form(path);
  text.insert(text.begin(), '\'');
  text.push_back('\'');
  return text;
}

std::string system_reason(int error_number) {
  return std::generic_category().message(error_number);
}

void fail_with_errno(const std::string& what, const std::filesystem::path& path,
                     int error_number) {
  fail(what + " " + quoted(path) + ": " + system_reason(error_number));
}

}  // namespace clipcorpus
