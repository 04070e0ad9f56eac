// Checks that one benchmark run made the whole job: every clip the metadata
// names is in filelists/wavs/ as a plain-PCM RIFF/WAVE file, mono, 16-bit,
// 22050 frames per second, with the right number of frames and about the
// source's loudness; the four lists hold exactly the expected lines; and
// filelists/ holds nothing else.
//
// usage: check_corpus <run folder> <user id> <source stats file> [--stats-only]
// The stats file caches each source's rate, frame count and level, so that
// the sources are read only once; it is made when missing. --stats-only
// makes it and prints the clip count and the seconds of audio.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One clip named by the metadata: its file name in audio_files/<user>/ and the text between the
// first and second bar.
struct item {
  std::string name;
  std::string text;
};

// Cached facts of one source. Rate and frames give the target's expected length; rms gives its
// expected level.
struct source_stats {
  int rate = 0;
  std::int64_t frames = 0;
  double rms = 0;
};

// Collects every problem in the order found; main prints only the first five.
struct checker {
  std::vector<std::string> problems;
  void problem(const std::string& text) { problems.push_back(text); }
};

// Keeps audio / name a single entry inside the audio folder by refusing empty, ".", ".." and any
// name with a slash.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Splits on '\n' only, so a '\r' stays on its line, and a last line with no newline is still
// returned. Examples: "a\nb" gives {"a","b"} and ends_with_newline false; "a\n" gives {"a"} and
// true. An empty file gives no lines and counts as ended. A file that cannot be opened sets ok
// false and also yields no lines.
std::vector<std::string> read_lines(const fs::path& path, bool& ok, bool& ends_with_newline) {
  std::ifstream file(path, std::ios::binary);
  ok = static_cast<bool>(file);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  ends_with_newline = text.empty() || text.back() == '\n';
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Keeps, in file order, each line whose name is plain and is a regular file; a line with no bar is
// skipped. Example: "a.wav|Hi|x" gives name "a.wav" and text "Hi". Throws only when the metadata
// cannot be opened.
std::vector<item> expected_items(const fs::path& audio, const std::string& user) {
  bool ok = false;
  bool newline = false;
  const std::vector<std::string> lines = read_lines(audio / (user + "-metadata.txt"), ok, newline);
  if (!ok) throw std::runtime_error("cannot read the metadata file");
  std::vector<item> items;
  for (std::string line : lines) {
    // Lets CRLF metadata give the same names and texts.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    item next{line.substr(0, bar), line.substr(bar + 1)};
    next.text = next.text.substr(0, next.text.find('|'));
    std::error_code error;
    if (!plain_name(next.name) || !fs::is_regular_file(audio / next.name, error)) continue;
    items.push_back(std::move(next));
  }
  return items;
}

// Level of the channels' average, the signal every tool is asked to keep.
source_stats measure_source(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot open source " + path.string());
  const auto channels = static_cast<std::size_t>(info.channels);
  // Holds 4096 interleaved frames. Each frame's channels are averaged before squaring, so a stereo
  // frame (0.5, -0.5) adds nothing to the sum.
  std::vector<float> block(4096 * channels);
  double sum = 0;
  std::int64_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) {
    for (sf_count_t f = 0; f < got; ++f) {
      double mono = 0;
      for (std::size_t c = 0; c < channels; ++c) mono += block[static_cast<std::size_t>(f) * channels + c];
      mono /= static_cast<double>(channels);
      sum += mono * mono;
    }
    frames += got;
  }
  // A read error throws, so no wrong level is cached.
  if (sf_error(file) != SF_ERR_NO_ERROR || sf_close(file) != 0)
    throw std::runtime_error("cannot read source " + path.string());
  // The level is the square root of the mean squared mono sample. An empty source gets level 0,
  // which later gives every target a ratio of 0 and fails its level check.
  return {info.samplerate, frames, frames > 0 ? std::sqrt(sum / static_cast<double>(frames)) : 0.0};
}

// Reads cache lines of the form "name<TAB>rate frames rms" and measures only the clips missing
// from the cache. When anything was added, it rewrites the whole cache through a ".part" file
// renamed over the old one. A missing cache yields no lines, so every clip is measured.
std::map<std::string, source_stats> load_stats(const fs::path& cache, const fs::path& audio,
                                               const std::vector<item>& items) {
  std::map<std::string, source_stats> stats;
  {
    std::ifstream in(cache, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name;
      source_stats value;
      // A line that does not parse is skipped, and a later line for the same name replaces an
      // earlier one.
      if (std::getline(fields, name, '\t') && fields >> value.rate >> value.frames >> value.rms)
        stats[name] = value;
    }
  }
  bool grew = false;
  for (const item& clip : items) {
    // Entries for names no longer in the metadata stay in the map and are written back with the
    // rest.
    if (stats.count(clip.name) != 0) continue;
    stats[clip.name] = measure_source(audio / clip.name);
    grew = true;
  }
  if (grew) {
    const fs::path temporary = cache.string() + ".part";
    std::ofstream out(temporary, std::ios::binary);
    // Seventeen significant digits let a double read back to the same value, so a cached level
    // equals a freshly measured one.
    out.precision(17);
    for (const auto& [name, value] : stats)
      out << name << '\t' << value.rate << ' ' << value.frames << ' ' << value.rms << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    out.close();
    // The old cache is replaced only after the full new text has been flushed.
    fs::rename(temporary, cache);
  }
  return stats;
}

// Reads size bytes as an unsigned little-endian number: {0x22, 0x56} gives 0x5622 = 22050.
std::uint32_t little(const unsigned char* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The header itself, not libsndfile's reading of it: RIFF/WAVE with a fmt
// chunk of format tag 1 (plain PCM), one channel, 22050, 16 bits.
std::string header_problem(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Only the first 4096 bytes are inspected; the zero fill leaves nothing undefined past a short
  // read.
  unsigned char head[4096] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  const auto size = static_cast<std::size_t>(file.gcount());
  // Files shorter than 44 bytes, the size of a minimal PCM WAV header, are refused before the
  // chunk walk.
  if (size < 44 || std::string(reinterpret_cast<char*>(head), 4) != "RIFF" ||
      std::string(reinterpret_cast<char*>(head) + 8, 4) != "WAVE")
    return "not a RIFF/WAVE file";
  // Walks the chunks from byte 12: a 4-byte id, a 4-byte length, then a body padded to an even
  // size. Example: a 27-byte chunk at 12 moves on to 12 + 8 + 27 + 1 = 48.
  for (std::size_t at = 12; at + 8 <= size;) {
    const std::string id(reinterpret_cast<char*>(head) + at, 4);
    const std::uint32_t length = little(head + at + 4, 4);
    if (id == "fmt ") {
      // The last field read, bits per sample, ends 16 bytes into the body, which is 24 bytes past
      // the chunk start.
      if (at + 24 > size) return "fmt chunk cut short";
      const unsigned char* fmt = head + at + 8;
      // Body offsets: 0 is the format tag, 2 the channels, 4 the rate, 14 the bits per sample.
      if (little(fmt, 2) != 1) return "format tag " + std::to_string(little(fmt, 2)) + ", not PCM";
      if (little(fmt + 2, 2) != 1) return std::to_string(little(fmt + 2, 2)) + " channels";
      if (little(fmt + 4, 4) != 22050) return "rate " + std::to_string(little(fmt + 4, 4));
      if (little(fmt + 14, 2) != 16) return std::to_string(little(fmt + 14, 2)) + " bits";
      return "";
    }
    at += 8 + length + (length & 1);
  }
  return "no fmt chunk in the first 4 KiB";
}

// Records at most one problem per clip, the first found in this order: missing file, header, open,
// read, libsndfile's format, frame count, level.
void check_clip(checker& check, const fs::path& target, const source_stats& source,
                const std::string& name) {
  std::error_code error;
  if (!fs::is_regular_file(target, error)) return check.problem(name + ": target missing");
  if (const std::string header = header_problem(target); !header.empty())
    return check.problem(name + ": " + header);
  SF_INFO info{};
  SNDFILE* file = sf_open(target.c_str(), SFM_READ, &info);
  if (file == nullptr) return check.problem(name + ": libsndfile cannot open the target");
  std::vector<short> block(8192);
  double sum = 0;
  std::int64_t frames = 0;
  for (sf_count_t got; (got = sf_readf_short(file, block.data(), 8192)) > 0;) {
    for (sf_count_t i = 0; i < got; ++i) {
      // Dividing by 32768 puts each sample on the full-scale range that the source's float read
      // used, so the two levels compare.
      const double value = block[static_cast<std::size_t>(i)] / 32768.0;
      sum += value * value;
    }
    frames += got;
  }
  const bool read_ok = sf_error(file) == SF_ERR_NO_ERROR;
  if (sf_close(file) != 0 || !read_ok) return check.problem(name + ": cannot read the target");
  // libsndfile's reading must agree with the raw header checked above.
  if (info.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16) || info.channels != 1 ||
      info.samplerate != 22050)
    return check.problem(name + ": not WAV PCM-16 mono 22050 as libsndfile reads it");
  // Scales the source length by 22050 / rate and rounds it. Example: 264000 frames at 48000 Hz is
  // 5.5 s, so 121275 frames are expected. One frame either way is accepted.
  const auto expected = static_cast<std::int64_t>(
      std::llround(static_cast<double>(source.frames) * 22050.0 / source.rate));
  if (std::llabs(frames - expected) > 1)
    return check.problem(name + ": " + std::to_string(frames) + " frames, expected " +
                         std::to_string(expected));
  // Within 1 dB of the source's level: not silence, not clipped, not garbage.
  const double rms = frames > 0 ? std::sqrt(sum / static_cast<double>(frames)) : 0.0;
  const double ratio = source.rms > 0 ? rms / source.rms : 0.0;
  // 0.891 and 1.122 are 10^(-1/20) and 10^(1/20), the bounds of ±1 dB.
  if (!(ratio > 0.891 && ratio < 1.122))
    check.problem(name + ": level " + std::to_string(ratio) + " of the source's");
}

// Nothing else is left behind: no temporary, no stray file or folder.
void check_nothing_else(checker& check, const fs::path& lists, const std::vector<item>& items) {
  // At the top of filelists/ only the wavs folder and the four lists may appear; inside wavs/,
  // only the names from the metadata.
  std::set<std::string> wanted = {"wavs", "ljs_audio_text_train_filelist.txt",
                                  "ljs_audio_text_val_filelist.txt",
                                  "ljs_audio_text_test_filelist.txt", "metadata.csv"};
  std::set<std::string> targets;
  for (const item& clip : items) targets.insert(clip.name);
  const auto stray = [&](const fs::path& folder, const std::set<std::string>& allowed) {
    std::error_code error;
    // With the error_code overloads, a listing failure ends the walk and is reported once instead
    // of thrown. Entries are shown relative to the run folder.
    for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error))
      if (allowed.count(at->path().filename().string()) == 0)
        check.problem(at->path().lexically_relative(lists.parent_path()).string() +
                      ": not part of the corpus");
    if (error) check.problem(folder.string() + ": cannot list: " + error.message());
  };
  stray(lists, wanted);
  stray(lists / "wavs", targets);
}

// Drops the last four UTF-8 code points, stepping back over continuation bytes (10xxxxxx) to each
// lead byte. Example: "clip_0001_café.wav" becomes "clip_0001_café". A name with fewer than four
// code points becomes empty.
std::string less_four_code_points(const std::string& name) {
  std::size_t end = name.size();
  for (int points = 0; points < 4 && end > 0; ++points) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  return name.substr(0, end);
}

void check_lists(checker& check, const fs::path& lists, const std::vector<item>& items) {
  // Train takes 95 % rounded down and validation the rest; 41 clips split as 38 and 3.
  const std::size_t train_count = items.size() * 95 / 100;
  struct list {
    const char* file;
    std::size_t lines;
  };
  const list expected[] = {{"ljs_audio_text_train_filelist.txt", train_count},
                           {"ljs_audio_text_val_filelist.txt", items.size() - train_count},
                           {"ljs_audio_text_test_filelist.txt", 0},
                           {"metadata.csv", items.size()}};
  std::vector<std::vector<std::string>> contents;
  for (const list& each : expected) {
    bool ok = false;
    bool newline = false;
    contents.push_back(read_lines(lists / each.file, ok, newline));
    if (!ok) check.problem(std::string(each.file) + ": missing");
    else if (!newline) check.problem(std::string(each.file) + ": last line not ended");
    else if (contents.back().size() != each.lines)
      check.problem(std::string(each.file) + ": " + std::to_string(contents.back().size()) +
                    " lines, expected " + std::to_string(each.lines));
  }
  std::error_code error;
  // The test list is also reported by its size, alongside any line-count problem from the loop.
  if (fs::exists(lists / expected[2].file, error) && fs::file_size(lists / expected[2].file, error) != 0)
    check.problem(std::string(expected[2].file) + ": not empty");
  // Any earlier problem stops the content checks, including problems from check_clip and the stray
  // scan, because main calls this last.
  if (!check.problems.empty()) return;

  // Train then validation: each expected line once, and metadata.csv in that order.
  std::vector<std::string> listed = contents[0];
  // Train lines, then validation lines: the order metadata.csv must follow.
  listed.insert(listed.end(), contents[1].begin(), contents[1].end());
  std::vector<std::string> wanted;
  std::map<std::string, std::string> csv_of;
  for (const item& clip : items) {
    const std::string line = "filelists/wavs/" + clip.name + "|" + clip.text;
    wanted.push_back(line);
    // The csv form is the name without its last four code points, then a bar and the text.
    // Duplicate metadata lines share one key with the same value.
    csv_of[line] = less_four_code_points(clip.name) + "|" + clip.text;
  }
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  std::sort(wanted.begin(), wanted.end());
  // Sorted copies that compare equal mean each expected line appears exactly once across train and
  // validation, in any order and any split.
  if (sorted != wanted) return check.problem("train and val lists do not hold the expected lines");
  // metadata.csv has already been checked to hold items.size() lines, which equals listed.size(),
  // so every index here is in range.
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (contents[3][i] != csv_of[listed[i]])
      return check.problem("metadata.csv line " + std::to_string(i + 1) + " is '" + contents[3][i] +
                           "', expected '" + csv_of[listed[i]] + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // --stats-only is recognised only as the fifth argument; any other argument count or flag exits
  // with 2.
  const bool stats_only = argc == 5 && std::string(argv[4]) == "--stats-only";
  if (argc != 4 && !stats_only) {
    std::fprintf(stderr,
                 "usage: check_corpus <run folder> <user id> <source stats file> [--stats-only]\n");
    return 2;
  }
  try {
    const fs::path run = argv[1];
    const std::string user = argv[2];
    const fs::path audio = run / "audio_files" / user;
    const std::vector<item> items = expected_items(audio, user);
    if (items.empty()) throw std::runtime_error("the metadata names no existing clip");
    // After load_stats every item has an entry, so the at() calls below find one.
    const auto stats = load_stats(argv[3], audio, items);
    if (stats_only) {
      double seconds = 0;
      for (const item& clip : items)
        seconds += static_cast<double>(stats.at(clip.name).frames) / stats.at(clip.name).rate;
      std::printf("%zu %.3f\n", items.size(), seconds);
      return 0;
    }
    checker check;
    for (const item& clip : items)
      check_clip(check, run / "filelists" / "wavs" / clip.name, stats.at(clip.name), clip.name);
    check_nothing_else(check, run / "filelists", items);
    check_lists(check, run / "filelists", items);
    if (!check.problems.empty()) {
      // Prints at most five problems and then a count of the rest. Exits 1 when the corpus is
      // invalid or an exception is thrown, and 2 on bad usage.
      const std::size_t shown = std::min<std::size_t>(check.problems.size(), 5);
      for (std::size_t i = 0; i < shown; ++i) std::fprintf(stderr, "invalid: %s\n", check.problems[i].c_str());
      if (check.problems.size() > shown)
        std::fprintf(stderr, "invalid: ... and %zu more\n", check.problems.size() - shown);
      return 1;
    }
    std::printf("valid: %zu clips and the four lists\n", items.size());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "check_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
