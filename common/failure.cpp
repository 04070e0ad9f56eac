#include "common/failure.hpp"

#include <stdexcept>

#include "common/host.hpp"

namespace clipcorpus {

void fail(const std::string& message) { throw std::runtime_error(message); }

std::string quoted(const std::filesystem::path& path) {
  std::string text = native_path_form(path);
  text.insert(text.begin(), '\'');
  text.push_back('\'');
  return text;
}

}  // namespace clipcorpus
