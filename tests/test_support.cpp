// The helpers of the tests that every host has: scratch folders and files.

#include "tests/test_support.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/platform.hpp"

namespace clipcorpus::testing {

namespace {

// Forward slashes on every host, in UTF-8.
std::string generic_utf8(const std::filesystem::path& path) {
  // generic_u8string turns separators into '/', so tree gives the same names on every host.
  return platform::utf8_of(std::filesystem::path(path.generic_u8string()));
}

}  // namespace

scratch_folder::scratch_folder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device device;
  // Up to 100 random names are tried. Creating a name that already exists returns false, and the
  // next one is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("clipcorpus-test." + std::to_string(device()));
    // Creating the folder is what claims the name.
    if (std::filesystem::create_directory(candidate)) {
      // replace leaves only the owner's read, write and execute bits on the folder.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

scratch_folder::~scratch_folder() {
  // Errors are written to ignored rather than thrown, so cleanup goes on past an entry it cannot
  // handle.
  std::error_code ignored;
  // Give back write access that a test took away, so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  // remove_all deletes the folder and everything below it.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path scratch_folder::operator/(const std::string& relative) const {
  return path_ / platform::path_from_utf8(relative);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  // Checking the flush also catches a failed open or an earlier failed write, since the stream's
  // failure state carries over.
  if (!file.flush()) throw std::runtime_error("cannot write " + platform::utf8_of(path));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + platform::utf8_of(path));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // For example, folder/sub/a.wav gives "sub/a.wav", and the folder sub gives "sub/".
    std::string name = generic_utf8(std::filesystem::relative(entry.path(), folder));
    if (entry.is_directory()) name += '/';
    entries.push_back(name);
  }
  // Sorted so that tests can compare the list whatever order the iteration used.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Text with no final LF still gives its last line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // start steps past the LF, and when that LF was the last byte the loop ends. So "a\n" gives
    // {"a"}, not {"a", ""}, while "a\r\n\nb" gives {"a", "", "b"}.
    start = end + 1;
  }
  return lines;
}

}  // namespace clipcorpus::testing
