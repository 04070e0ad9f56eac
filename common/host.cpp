#include "common/host.hpp"

#include <algorithm>
#include <array>

#include "common/platform.hpp"

namespace clipcorpus {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(),
                    [](char a, char b) { return ascii_upper(a) == b; });
}

bool has_windows_reserved_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
  });
}

// Windows opens a device for these in any folder: the part before the first
// dot, trailing spaces dropped, in any letter case, names it ("nul.wav",
// "COM1 .txt"). COM and LPT take a digit or a superscript one, two or three.
bool names_windows_device(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$",
                                                              "CONOUT$"};
  if (std::any_of(devices.begin(), devices.end(),
                  [base](std::string_view device) { return equals_ignoring_case(base, device); }))
    return true;
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  if (!equals_ignoring_case(prefix, "COM") && !equals_ignoring_case(prefix, "LPT")) return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool within_windows_limits(std::string_view name) {
  if (has_windows_reserved_character(name)) return false;
  // Windows drops a trailing dot or space, so the name would be another one.
  if (name.back() == '.' || name.back() == ' ') return false;
  return !names_windows_device(name);
}

}  // namespace

bool is_bare_file_name(std::string_view name, const host_rules& host) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (host.backslash_separates && name.find('\\') != std::string_view::npos) return false;
  if (host.drive_letters && name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
    return false;
  if (host.windows_names && !within_windows_limits(name)) return false;
  return true;
}

std::string native_path_form(const std::filesystem::path& path, const host_rules& host) {
  // A root name ("C:") exists only where the program was built for Windows.
  std::string joined = platform::utf8_of(path.root_name());
  if (path.has_root_directory()) joined += host.directory_separator;
  const std::size_t root_length = joined.size();
  for (const auto& component : path.relative_path()) {
    const std::string part = platform::utf8_of(component);
    if (part == "." || part.empty()) continue;
    if (joined.size() > root_length) joined += host.directory_separator;
    joined += part;
  }
  return joined;
}

}  // namespace clipcorpus
