#include "intake/recording_list.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "common/failure.hpp"
#include "common/platform.hpp"
#include "common/utf8.hpp"
#include "intake/line_splitter.hpp"

namespace clipcorpus {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t read_block_size = 64 * 1024;

std::string hex_byte(char byte) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  const auto value = static_cast<unsigned char>(byte);
  return std::string("0x") + digits[value >> 4] + digits[value & 0xF];
}

// The user folders a user id may name: the folders in `folder`, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error))
    if (std::error_code kind; entry->is_directory(kind)) names.push_back(platform::utf8_of(entry->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Why the metadata file is missing when its user folder is: mostly a
// mistyped user id, or a run started in another folder than the one that
// holds audio_files. Nothing when the user folder is there.
std::optional<std::string> missing_user_folder(const std::filesystem::path& user_folder) {
  std::error_code error;
  if (std::filesystem::status(user_folder, error).type() != std::filesystem::file_type::not_found)
    return std::nullopt;
  const std::filesystem::path audio_files =
      user_folder.has_parent_path() ? user_folder.parent_path() : std::filesystem::path(".");
  if (!platform::is_folder(audio_files))
    return "there is no folder " + quoted(audio_files) +
           " in the working folder (start clipcorpus in the folder that holds it)";
  std::string why = "the user folder " + quoted(user_folder) + " does not exist; ";
  const std::vector<std::string> names = folder_names(audio_files);
  if (names.empty()) return why + quoted(audio_files) + " holds no user folder";
  constexpr std::size_t shown = 5;
  why += "the user folders in " + quoted(audio_files) + " are ";
  for (std::size_t i = 0; i < std::min(names.size(), shown); ++i) why += (i > 0 ? ", " : "") + names[i];
  if (names.size() > shown) why += " and " + std::to_string(names.size() - shown) + " more";
  return why + " (check the user id)";
}

}  // namespace

std::filesystem::path metadata_file_path(const run_paths& paths, const std::string& user_uuid) {
  return paths.audio_path / platform::path_from_utf8(user_uuid + "-metadata.txt");
}

std::optional<audio_item> parse_metadata_line(std::string_view line, const host_rules& host) {
  if (line.empty()) return std::nullopt;
  const std::size_t first_bar = line.find('|');
  if (first_bar == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, first_bar);
  if (!is_bare_file_name(name, host)) return std::nullopt;
  std::string_view text = line.substr(first_bar + 1);
  text = text.substr(0, text.find('|'));
  return audio_item{std::string(name), std::string(text)};
}

bool names_regular_file(const std::filesystem::path& folder, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return platform::is_regular_file(folder / platform::path_from_utf8(name));
}

void read_recording_list(const std::filesystem::path& metadata_file,
                         const std::filesystem::path& audio_path,
                         const std::function<void(audio_item)>& on_item) {
  std::optional<platform::input_file> opened;
  try {
    opened.emplace(metadata_file, "metadata file");
  } catch (const std::system_error&) {
    if (const std::optional<std::string> why = missing_user_folder(audio_path))
      fail("cannot open metadata file " + quoted(metadata_file) + ": " + *why);
    throw;
  }
  platform::input_file& file = *opened;
  std::uint64_t line_reached = 0;
  bool in_item = false;
  const auto handle_line = [&](std::string_view line, std::uint64_t line_number) {
    line_reached = line_number;
    // Editors on Windows often start a file with a byte-order mark; it is
    // not part of the first clip's name.
    if (line_number == 1 && line.substr(0, byte_order_mark.size()) == byte_order_mark)
      line.remove_prefix(byte_order_mark.size());
    const std::size_t invalid = first_invalid_utf8(line);
    if (invalid != line.size()) {
      // Windows PowerShell's `>` and Notepad's "Unicode" write UTF-16.
      const std::string_view encoding = line_number == 1 ? foreign_byte_order_mark(line) : "";
      if (!encoding.empty())
        fail("metadata file " + quoted(metadata_file) + " is " + std::string(encoding) +
             " (it starts with a " + std::string(encoding) +
             " byte-order mark); save it as UTF-8");
      // Mostly a Windows code page: an accented letter is one byte there.
      fail("invalid UTF-8 in " + quoted(metadata_file) + " at line " +
           std::to_string(line_number) + ", column " +
           std::to_string(code_point_count(line.substr(0, invalid)) + 1) + " (byte " +
           hex_byte(line[invalid]) + "); save the file as UTF-8, not in a code page such as "
           "Windows-1252");
    }
    std::optional<audio_item> item = parse_metadata_line(line);
    if (item && names_regular_file(audio_path, item->original_wav_filename)) {
      // What goes wrong with the item is the caller's to name.
      in_item = true;
      on_item(std::move(*item));
      in_item = false;
    }
  };

  try {
    line_splitter splitter;
    std::vector<char> block(read_block_size);
    for (std::uint64_t offset = 0;;) {
      const std::size_t got = file.read_at(offset, block.data(), block.size());
      // Text saved as UTF-16 or UTF-32 without a mark is valid UTF-8 with a
      // zero byte in every line, and would silently give an empty corpus.
      if (offset == 0) {
        const std::string_view encoding = unmarked_wide_encoding(std::string_view(block.data(), got));
        if (!encoding.empty())
          fail("metadata file " + quoted(metadata_file) + " is " + std::string(encoding) +
               " (without a byte-order mark: its first characters hold zero bytes); save it as "
               "UTF-8");
      }
      offset += got;
      feed_lines(splitter, std::string_view(block.data(), got), handle_line);
      if (got == 0) break;
    }
    finish_lines(splitter, handle_line);
  } catch (const std::bad_alloc&) {
    if (in_item) throw;
    fail("cannot read metadata file " + quoted(metadata_file) + " after line " +
         std::to_string(line_reached) + ": out of memory");
  }
}

}  // namespace clipcorpus
