#include "common/host.hpp"

#include "common/platform.hpp"

namespace clipcorpus {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_bare_file_name(std::string_view name, const host_rules& host) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (host.backslash_separates && name.find('\\') != std::string_view::npos) return false;
  if (host.drive_letters && name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
    return false;
  return true;
}

std::string native_path_form(const std::filesystem::path& path, const host_rules& host) {
  std::string joined;
  if (path.has_root_directory()) joined += host.directory_separator;
  for (const auto& component : path.relative_path()) {
    const std::string part = platform::utf8_of(component);
    if (part == "." || part.empty()) continue;
    if (!joined.empty() && joined.back() != host.directory_separator)
      joined += host.directory_separator;
    joined += part;
  }
  return joined;
}

}  // namespace clipcorpus
