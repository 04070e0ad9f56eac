/*
 * Throws the program's two failure kinds: a plain runtime_error, or a system_failure that keeps
 * its error_code. Paths in messages are shown in single quotes.
 */
#include "common/failure.hpp"

#include <stdexcept>

#include "common/host.hpp"

namespace clipcorpus {

void fail(const std::string& message) { throw std::runtime_error(message); }

system_failure::system_failure(const std::string& message, std::error_code reason)
    : std::runtime_error(message + ": " + reason.message()), reason_(reason) {}

void fail(const std::string& message, std::error_code reason) { throw system_failure(message, reason); }

std::string quoted(const std::filesystem::path& path) {
  // The text comes from native_path_form; the quotes are added around it and nothing inside is
  // escaped.
  std::string text = native_path_form(path);
  text.insert(text.begin(), '\'');
  text.push_back('\'');
  return text;
}

}  // namespace clipcorpus
