#pragma once
/// The few rules that differ between POSIX and Windows hosts. Both sets are
/// plain values so that either can be tested on any machine.

#include <filesystem>
#include <string>
#include <string_view>

namespace clipcorpus {

struct host_rules {
  char directory_separator;          ///< used when printing paths
  std::string_view line_terminator;  ///< ends every line of a written file
  bool backslash_separates;          ///< '\' is a directory separator too
  bool drive_letters;                ///< "C:..." names a drive
  /// Windows' own limits on a name: none of <>:"|?* or a control character,
  /// no trailing dot or space, no device name (CON, NUL, COM1, "nul.wav"...).
  bool windows_names;
  /// The shell's command that removes a folder and all it holds, as a
  /// message tells the user to type it before a folder's name.
  std::string_view remove_folder_command;
};

inline constexpr host_rules posix_host{'/', "\n", false, false, false, "rm -r"};
inline constexpr host_rules windows_host{'\\', "\r\n", true, true, true, "rmdir /s /q"};

#ifdef _WIN32
inline constexpr const host_rules& this_host = windows_host;
#else
inline constexpr const host_rules& this_host = posix_host;
#endif

/// True when `name` is one plain path component: not empty, not "." or "..",
/// free of directory separators, neither absolute nor drive-qualified, and
/// (on Windows) within Windows' limits on a file name.
bool is_bare_file_name(std::string_view name, const host_rules& host = this_host);

/// A path as progress lines and messages show it: components joined by the
/// host's separator, without a leading "." component; an absolute path keeps
/// its root (and on Windows its drive, as in C:\x).
std::string native_path_form(const std::filesystem::path& path, const host_rules& host = this_host);

}  // namespace clipcorpus
