/*
 * Checks the program's metadata reading against plainly written model functions, one fuzz input at
 * a time. check_metadata_input takes two block-size bytes and then a file. It compares the line
 * splitter, fed whole and in blocks, with model_lines. It then judges each line with the UTF-8
 * check and with parse_metadata_line under both host rules. Last, it runs read_recording_list over
 * the file, written into a folder that lasts for the whole process. None of the model functions
 * call the program's code, and the first mismatch comes back as text, while an empty string means
 * every check held.
 */
#include "fuzz/metadata_check.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/failure.hpp"
#include "common/host.hpp"
#include "common/utf8.hpp"
#include "corpus/corpus_lists.hpp"
#include "intake/line_splitter.hpp"
#include "intake/recording_list.hpp"

namespace clipcorpus::fuzz {

namespace {

// The model strips this mark from the first line only, before judging that line's UTF-8.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// --- The model: the rules written out plainly, over the whole file at once.

std::vector<std::string> model_lines(std::string_view file) {
  // Ends a line at '\n', at '\r' or at the pair "\r\n", which counts as one terminator; a last
  // line without a terminator is kept, and an empty file has no lines. Example: "a\r\r\nb" gives
  // "a", "" and "b".
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '\n' && file[i] != '\r') continue;
    lines.emplace_back(file.substr(start, i - start));
    // Skipping the '\n' of a "\r\n" pair keeps it from ending a second, empty line.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < file.size()) lines.emplace_back(file.substr(start));
  return lines;
}

// Decodes each sequence by its lead byte's bit pattern and then judges the
// code point, the way the Unicode standard words it.
bool model_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07u;
    } else {
      // A continuation byte (10xxxxxx), or any byte from 0xF8 up, cannot start a sequence.
      return false;
    }
    // A sequence cut short by the end of the text is invalid; this test comes first, so the loop
    // below never reads past the end.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      // Each following byte must be a continuation byte, and its low six bits are appended to the
      // code point.
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    // Indexed by length, each entry is the smallest code point that needs that many bytes.
    // Example: C1 81 decodes to 0x41, which is below 0x80, so it is an overlong form of a one-byte
    // character.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length]) return false;  // overlong
    // Surrogate halves are refused even when their bytes are well formed.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    if (code_point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Counts the bytes that are not continuation bytes, so on valid UTF-8 each character counts once;
// "é", written in two bytes, counts as 1.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Windows' limits: a name Windows would read as another file or a device.
bool model_windows_name(std::string_view name) {
  // Refuses any byte below 32 and each of the listed punctuation marks, then any name ending in
  // '.' or ' '.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == '<' || c == '>' || c == ':' || c == '"' ||
        c == '|' || c == '?' || c == '*')
      return false;
  if (name.ends_with('.') || name.ends_with(' ')) return false;
  // The device part is the name before its first dot (the whole name if there is none), with ASCII
  // letters uppercased and trailing spaces trimmed. So "con .txt" becomes "CON" and is refused.
  std::string device;
  for (const char c : name.substr(0, name.find('.')))
    device += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  while (device.ends_with(' ')) device.pop_back();
  for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (device == reserved) return false;
  // COM or LPT followed by exactly one of the listed digit strings is reserved; "LPT10" matches
  // none of them and passes.
  for (const char* port : {"COM", "LPT"})
    for (const char* number : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9",
                               "\xC2\xB2", "\xC2\xB3"})
      if (device == std::string(port) + number) return false;
  return true;
}

// Refuses an empty name, "." and "..", and any '/'. Under Windows rules it also refuses '\\', a
// drive prefix of a letter and ':' (so "C:a.wav" fails on Windows only), and anything
// model_windows_name refuses.
bool model_bare(std::string_view name, bool windows) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || (windows && c == '\\')) return false;
  const bool letter = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') ||
                                        (name[0] >= 'A' && name[0] <= 'Z'));
  if (windows && name.size() >= 2 && letter && name[1] == ':') return false;
  if (windows && !model_windows_name(name)) return false;
  return true;
}

// The two fields the model expects from an accepted line; the defaulted == lets check_reader
// compare whole lists of items.
struct model_item {
  std::string name;
  std::string text;
  bool operator==(const model_item&) const = default;
};

// Splits at every '|': the first field is the name, the second is the text, and later fields are
// ignored. An empty line, a line without '|' or a name that is not bare gives nothing. Example:
// "a.wav|a|b" gives "a.wav" and "a"; "a.wav|" gives an empty text.
std::optional<model_item> model_parse(std::string_view line, bool windows) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t bar = line.find('|'); bar != std::string_view::npos;
       bar = line.find('|', start)) {
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(line.substr(start));
  if (line.empty() || fields.size() < 2 || !model_bare(fields[0], windows)) return std::nullopt;
  return model_item{std::string(fields[0]), std::string(fields[1])};
}

// --- The program's code.

using numbered_lines = std::vector<std::pair<std::string, std::uint64_t>>;

// Feeds the file to the program's line_splitter and collects each line with the number it was
// given. With one_block the file goes in as a single block. Otherwise block k holds 1 + (first + k
// * step) % 64 bytes, from 1 to 64: first 2 and step 5 give 3, 8, 13, ... bytes, and substr
// shortens the last block.
numbered_lines split_in_blocks(std::string_view file, unsigned char first, unsigned char step,
                               bool one_block) {
  numbered_lines lines;
  const auto collect = [&](std::string_view line, std::uint64_t number) {
    lines.emplace_back(std::string(line), number);
  };
  line_splitter splitter;
  std::size_t start = 0;
  for (std::size_t k = 0; start < file.size(); ++k) {
    const std::size_t size =
        one_block ? file.size() : 1 + (std::size_t{first} + k * std::size_t{step}) % 64;
    feed_lines(splitter, file.substr(start, size), collect);
    // An empty block now and then: it must change nothing.
    if (k % 3 == 0) feed_lines(splitter, std::string_view(), collect);
    start += size;
  }
  // Called once after all blocks, and also for an empty file, where no block was fed.
  finish_lines(splitter, collect);
  return lines;
}

// "<what> '<path>': <the system's reason>", from errno.
std::string failed(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + quoted(path) + ": " + std::generic_category().message(errno);
}

// A folder that lives as long as the process: a.wav, l -> a.wav, d/.
struct reader_folder {
  // root is the folder that was made; audio holds the entries the reader may look up, and list is
  // the metadata file beside it.
  std::filesystem::path root;
  std::filesystem::path audio;
  std::filesystem::path list;

  reader_folder() {
    // The file is written anew for every input: memory is much faster than a
    // disk, so /dev/shm where it can be used, else the temporary folder.
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) root = make_folder_in("/dev/shm");
    // An empty root means /dev/shm is missing or mkdtemp failed there; the temporary folder is
    // tried next.
    if (root.empty()) {
      root = make_folder_in(std::filesystem::temp_directory_path());
      if (root.empty()) {
        // Other calls have run since mkdtemp failed, so errno is restored from the saved value
        // before failed reads it.
        errno = last_error;
        throw std::runtime_error(failed("cannot create folder", last_pattern));
      }
    }
    audio = root / "audio";
    list = root / "list.txt";
    std::filesystem::create_directory(audio);
    std::filesystem::create_directory(audio / "d");
    // The link target is relative, so l resolves to the a.wav beside it wherever root lies.
    std::filesystem::create_symlink("a.wav", audio / "l");
    // Creates a.wav empty; unique_ptr closes it when the constructor returns.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen((audio / "a.wav").c_str(), "wb"), std::fclose);
    if (!file) throw std::runtime_error(failed("cannot create file", audio / "a.wav"));
  }
  // Removes the whole tree and ignores any error, so the destructor never throws.
  ~reader_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  // Not copyable, because each copy's destructor would remove the same folder.
  reader_folder(const reader_folder&) = delete;
  reader_folder& operator=(const reader_folder&) = delete;

 private:
  std::string last_pattern;
  int last_error = 0;

  // An empty path when the folder cannot be made; last_pattern and last_error say why.
  std::filesystem::path make_folder_in(const std::filesystem::path& base) {
    last_pattern = (base / "clipcorpus-fuzz.XXXXXX").string();
    std::string pattern = last_pattern;
    // mkdtemp fills in the XXXXXX of its own copy, so last_pattern keeps the pattern for the error
    // message.
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    last_error = errno;
    return {};
  }
};

// Made on the first call and kept until the process ends, so the folder is built once per process
// and each input only rewrites list.txt.
const reader_folder& folder() {
  static const reader_folder instance;
  return instance;
}

// Writes exactly these bytes, NULs included. The fclose result is checked as well, since a
// buffered write can fail only when it is flushed at close.
void write_list(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(failed("cannot create file", path));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written)
    throw std::runtime_error(failed("cannot write file", path));
}

// Escapes each byte outside 0x20 to 0x7E, and the backslash itself, as \xHH, so an escape cannot
// be mistaken for the line's own text; a tab between a and b shows as a\x09b.
std::string printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

// Runs parse_metadata_line under POSIX and Windows rules and holds each result to model_parse with
// the matching flag. Both must accept or both must skip, an accepted line must give the model's
// name and text, and that name must also pass is_bare_file_name.
std::string check_line(std::string_view line) {
  for (const bool windows : {false, true}) {
    const host_rules& host = windows ? windows_host : posix_host;
    const std::optional<audio_item> item = parse_metadata_line(line, host);
    const std::optional<model_item> expected = model_parse(line, windows);
    if (item.has_value() != expected.has_value())
      return std::string(windows ? "windows" : "posix") + " rules " +
             (item ? "accept" : "skip") + " the line '" + printable(line) + "'";
    if (!item) continue;
    if (item->original_wav_filename != expected->name || item->text != expected->text)
      return "wrong fields for the line '" + printable(line) + "'";
    if (!is_bare_file_name(item->original_wav_filename, host))
      return "an accepted name is not bare: '" + printable(item->original_wav_filename) + "'";
  }
  return {};
}

// The stem must be a prefix of the name, be valid UTF-8, and have four code points fewer than the
// name, or none when the name has four or fewer. Example: "a.wav" has 5 code points, so its stem
// must have 1; "l" must have an empty stem.
std::string check_stem(std::string_view name) {
  const std::string_view stem = stem_of(name);
  const std::size_t count = code_points(name);
  if (name.substr(0, stem.size()) != stem || !is_valid_utf8(stem) ||
      code_points(stem) != (count > 4 ? count - 4 : 0))
    return "wrong stem '" + printable(stem) + "' of '" + printable(name) + "'";
  return {};
}

// A first line that starts with a UTF-16 or UTF-32 byte-order mark is
// reported as that encoding, not as invalid UTF-8.
std::string_view model_foreign_mark(std::string_view line) {
  using namespace std::string_view_literals;
  // UTF-32 is tested first because its little-endian mark FF FE 00 00 also begins with the UTF-16
  // mark FF FE.
  if (line.starts_with("\xFF\xFE\0\0"sv) || line.starts_with("\0\0\xFE\xFF"sv)) return "UTF-32";
  if (line.starts_with("\xFF\xFE"sv) || line.starts_with("\xFE\xFF"sv)) return "UTF-16";
  return {};
}

// A file whose first four bytes have the zero bytes of unmarked UTF-16 or
// UTF-32 text around two characters is reported as that encoding.
std::string_view model_unmarked_wide(std::string_view file) {
  // Files under four bytes, and files that start with a mark, are left to the other checks.
  if (file.size() < 4 || !model_foreign_mark(file).empty()) return {};
  std::string zeros;
  // Maps each of the first four bytes to '0' for a zero byte and to 'x' otherwise. 'A' then three
  // zeros gives "x000", read as UTF-32; 'A', zero, 'B', zero gives "x0x0", read as UTF-16.
  for (std::size_t i = 0; i < 4; ++i) zeros += file[i] == '\0' ? '0' : 'x';
  if (zeros == "x000" || zeros == "000x") return "UTF-32";
  if (zeros == "x0x0" || zeros == "0x0x") return "UTF-16";
  return {};
}

// Writes the file as list.txt and runs read_recording_list against the folder's audio entries,
// keeping each item handed on and the message of any runtime_error. It then builds the model's
// expectation and compares the two.
std::string check_reader(std::string_view file, const std::vector<std::string>& lines) {
  const reader_folder& place = folder();
  write_list(place.list, file);
  std::vector<model_item> items;
  std::optional<std::string> failure;
  try {
    read_recording_list(place.list, place.audio, [&](audio_item item) {
      items.push_back({std::move(item.original_wav_filename), std::move(item.text)});
    });
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }

  std::vector<model_item> expected_items;
  std::optional<std::size_t> expected_failure_line;
  std::string_view first_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == 0 && line.substr(0, byte_order_mark.size()) == byte_order_mark)
      line.remove_prefix(byte_order_mark.size());
    if (i == 0) first_line = line;
    if (!model_valid_utf8(line)) {
      expected_failure_line = i + 1;
      break;
    }
    // The model applies Windows rules exactly when this host takes a backslash as a separator.
    std::optional<model_item> item = model_parse(line, this_host.backslash_separates);
    if (item && (item->name == "a.wav" || item->name == "l")) expected_items.push_back(*item);
  }

  // Unmarked UTF-16 or UTF-32 overrides the line checks: the reader must hand on no item and must
  // fail with a message naming the encoding.
  if (const std::string_view wide = model_unmarked_wide(file); !wide.empty()) {
    if (!items.empty()) return "the reader accepted items from unmarked " + std::string(wide);
    if (!failure || failure->find(" is " + std::string(wide) + " (without a byte-order mark") ==
                        std::string::npos)
      return "unmarked " + std::string(wide) + " not named: " + failure.value_or("no failure");
    return {};
  }
  // Items before a failing line count too, so the reader must hand on the same items, in the same
  // order, before it fails.
  if (items != expected_items)
    return "the reader accepted " + std::to_string(items.size()) + " items, the model " +
           std::to_string(expected_items.size());
  if (failure.has_value() != expected_failure_line.has_value())
    return failure ? "the reader failed: " + *failure : "the reader did not fail";
  if (failure && *expected_failure_line == 1 && !model_foreign_mark(first_line).empty()) {
    const std::string mark(model_foreign_mark(first_line));
    if (failure->find("metadata file ") != 0 ||
        failure->find(" is " + mark + " (it starts with a " + mark + " byte-order mark)") ==
            std::string::npos)
      return "wrong failure: " + *failure + " (expected it to name " + mark + ")";
  } else if (failure) {
    const std::string where = " at line " + std::to_string(*expected_failure_line) + ", column ";
    if (failure->find("invalid UTF-8 in ") != 0 || failure->find(where) == std::string::npos)
      return "wrong failure: " + *failure + " (expected line " +
             std::to_string(*expected_failure_line) + ")";
  }
  // Each name handed on must also give a stem that check_stem accepts.
  for (const model_item& item : items)
    if (std::string problem = check_stem(item.name); !problem.empty()) return problem;
  return {};
}

}  // namespace

std::string check_metadata_input(std::string_view input) {
  // An input under two bytes holds no file and passes. Example: 06 00 followed by "a.wav|x\n"
  // feeds "a.wav|x\n" in blocks of 7 bytes.
  if (input.size() < 2) return {};
  const auto first = static_cast<unsigned char>(input[0]);
  const auto step = static_cast<unsigned char>(input[1]);
  const std::string_view file = input.substr(2);

  const std::vector<std::string> lines = model_lines(file);
  const numbered_lines whole = split_in_blocks(file, first, step, true);
  const numbered_lines blocks = split_in_blocks(file, first, step, false);
  // Block boundaries must not change the lines, even when a "\r\n" pair is split across two
  // blocks.
  if (whole != blocks) return "feeding in blocks gives other lines than feeding at once";
  if (whole.size() != lines.size())
    return "the splitter gives " + std::to_string(whole.size()) + " lines, the model " +
           std::to_string(lines.size());
  // Each line must carry its 1-based number, equal the model's line and hold no '\r' or '\n'.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].second != i + 1) return "line numbers are not 1, 2, 3, ...";
    if (whole[i].first != lines[i]) return "line " + std::to_string(i + 1) + " differs";
    if (whole[i].first.find_first_of("\r\n") != std::string::npos)
      return "line " + std::to_string(i + 1) + " holds a line terminator";
  }

  // Every line is judged here, even after an invalid one, while check_reader models the reader
  // stopping at the first invalid line.
  for (const std::string& line : lines) {
    if (is_valid_utf8(line) != model_valid_utf8(line))
      return std::string("UTF-8 check says ") + (is_valid_utf8(line) ? "valid" : "invalid") +
             " for '" + printable(line) + "'";
    if (std::string problem = check_line(line); !problem.empty()) return problem;
  }
  return check_reader(file, lines);
}

}  // namespace clipcorpus::fuzz
