/*
 * Makes damaged copies of a clean WAV file and measures what the program's conversion makes of
 * each one. clean_layout checks the file and finds its data chunk, damaged_copy rewrites the RIFF
 * and data sizes or appends a tail, and judge converts the copy in memory and compares it byte for
 * byte with the clean file's target. Real recordings come in through find_recordings and
 * decode_recording, and canonical_wav puts their samples under a fixed 44-byte header that
 * clean_layout accepts. judge_recordings runs this over many files on several threads, each path
 * keeping its own slot so that results follow the input order.
 */
#include "tools/recording_damage.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/platform.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus::samples {

namespace {

// Little-endian read of the four bytes at `at`, built from the highest byte down; the caller keeps
// at + 4 within the bytes.
std::uint32_t get32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Writes the low 16 bits little-endian, and any higher bits of value are dropped.
void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

// Grows the string by zeros and then overwrites them, so the value lands at the end in
// little-endian order.
void append32(std::string& bytes, std::uint32_t value) {
  bytes.append(4, '\0');
  put32(bytes, bytes.size() - 4, value);
}

void append16(std::string& bytes, std::uint32_t value) {
  bytes.append(2, '\0');
  put16(bytes, bytes.size() - 2, value);
}

// Where clean_layout found the samples; block_align is the fmt chunk's bytes per frame.
struct layout {
  std::size_t data_body = 0;  ///< offset of the first sample byte
  std::uint32_t data_size = 0;
  std::uint32_t block_align = 0;
};

// Walks the chunks from offset 12, each an id, a 32-bit size and a body padded to even length, and
// stops at the first 'data' chunk; anything it cannot vouch for throws std::invalid_argument
// through fail.
layout clean_layout(std::string_view file) {
  const auto fail = [](const char* why) { throw std::invalid_argument(std::string("not a clean WAV file: ") + why); };
  if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE")
    fail("no RIFF/WAVE header");
  // The RIFF size counts everything after its own 8 bytes, so a 1000-byte file must declare 992.
  if (get32(file, 4) != file.size() - 8) fail("the RIFF size is not the file's");
  layout found;
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::string_view id = file.substr(at, 4);
    const std::uint32_t size = get32(file, at + 4);
    const std::size_t body = at + 8;
    // Comparing the size with the bytes left, rather than adding it to body, keeps a huge declared
    // size from overflowing.
    if (size > file.size() - body) fail("a chunk runs past the end");
    if (id == "fmt ") {
      if (size < 16) fail("a short 'fmt ' chunk");
      // Bytes 12 and 13 of the fmt body hold the block align; the mask drops the bits-per-sample
      // field that get32 reads along with them.
      found.block_align = get32(file, body + 12) & 0xFFFF;
    } else if (id == "data") {
      // A zero block align is refused here too, which matters because stale divides by it.
      if (found.block_align == 0) fail("no 'fmt ' before 'data'");
      const std::size_t end = body + size + (size & 1);
      // The data chunk must end the file exactly, or be odd-sized with only its pad byte missing:
      // a 7-byte data chunk that ends the file one byte short of its pad passes.
      if (end != file.size() && !((size & 1) != 0 && end == file.size() + 1)) fail("'data' is not last");
      found.data_body = body;
      found.data_size = size;
      return found;
    }
    // Skips the body and its pad byte; once that runs past the end the loop stops and the file is
    // refused.
    at = body + size + (size & 1);
  }
  fail("no 'data' chunk");
  return found;
}

// The header up to the data chunk's size, then every sample byte; no pad.
std::string with_sizes(std::string_view clean, const layout& place, std::uint32_t riff_size,
                       std::uint32_t data_size) {
  // The pad byte and anything after the samples are dropped.
  std::string copy(clean.substr(0, place.data_body + place.data_size));
  put32(copy, 4, riff_size);
  put32(copy, place.data_body - 4, data_size);
  return copy;
}

// Declares `percent` of the frames, rounded down but at least one when there are any: 22050 frames
// at 10 % declare 2205, a data size of 4410 at block align 2, and the RIFF size covers the header
// plus those bytes while every sample byte stays in the file.
std::string stale(std::string_view clean, const layout& place, unsigned percent) {
  const std::uint64_t frames = place.data_size / place.block_align;
  const std::uint64_t declared = frames == 0 ? 0 : std::max<std::uint64_t>(1, frames * percent / 100);
  const auto size = static_cast<std::uint32_t>(declared * place.block_align);
  return with_sizes(clean, place, static_cast<std::uint32_t>(place.data_body - 8) + size, size);
}

// Cut or zero-padded to exactly `width` bytes.
std::string fixed_field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, '\0');
  return field;
}

// 128 bytes in all: "TAG", three 30-byte fields, four bytes of year, then the 30-byte comment and
// the genre.
std::string id3v1_tag() {
  // ID3v1.1: the comment's last two bytes are a zero and the track number.
  std::string tag = "TAG" + fixed_field("voice clip", 30) + fixed_field("me", 30) +
                    fixed_field("corpus takes", 30) + "2024" + fixed_field("take two", 28);
  tag += '\0';
  tag += '\2';
  tag += static_cast<char>(101);  // Speech
  return tag;
}

// One Title item between a 32-byte header and a 32-byte footer; the size field counts the items
// and the footer but not the header, here 24 + 32 = 56.
std::string apev2_tag() {
  const std::string key = "Title";
  const std::string value = "voice clip";
  std::string item;
  append32(item, static_cast<std::uint32_t>(value.size()));
  append32(item, 0);  // UTF-8 text, read-write
  item += key;
  item += '\0';
  item += value;
  const auto header_or_footer = [&](std::uint32_t flags) {
    std::string block = "APETAGEX";
    append32(block, 2000);
    append32(block, static_cast<std::uint32_t>(item.size() + 32));  // items and footer
    append32(block, 1);
    append32(block, flags);
    block.append(8, '\0');
    return block;
  };
  // The header carries both flags, the footer only has_header.
  constexpr std::uint32_t has_header = 1u << 31, is_header = 1u << 29;
  return header_or_footer(has_header | is_header) + item + header_or_footer(has_header);
}

// The LIST size counts "INFO", the ISFT subchunk header, its 13 bytes and the pad byte: 4 + 8 + 13
// + 1 = 26.
std::string list_chunk() {
  // The encoder's name with its terminating zero is odd, so it is padded.
  const std::string software("Lavf60.3.100", 13);
  std::string chunk = "LIST";
  append32(chunk, static_cast<std::uint32_t>(4 + 8 + software.size() + 1));
  chunk += "INFOISFT";
  append32(chunk, static_cast<std::uint32_t>(software.size()));
  chunk += software;
  chunk += '\0';
  return chunk;
}

// 3000 pseudo-random bytes, the same on every run since the state starts from a constant.
std::string random_bytes() {
  std::string bytes;
  std::uint64_t state = 20240611;
  while (bytes.size() < 3000) {
    // splitmix64
    std::uint64_t n = (state += 0x9E3779B97F4A7C15ull);
    n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ull;
    n = (n ^ (n >> 27)) * 0x94D049BB133111EBull;
    n ^= n >> 31;
    // Each 64-bit output gives eight bytes, low byte first, and the last output is cut off at
    // 3000.
    for (int i = 0; i < 8 && bytes.size() < 3000; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// Each correct_ kind and its never_finalised_ twin share a tail; kinds without one get an empty
// string.
std::string tail_of(damage kind) {
  switch (kind) {
    case damage::correct_id3v1:
    case damage::never_finalised_id3v1: return id3v1_tag();
    case damage::correct_apev2:
    case damage::never_finalised_apev2: return apev2_tag();
    case damage::correct_list_chunk:
    case damage::never_finalised_list_chunk: return list_chunk();
    case damage::correct_text_line:
    case damage::never_finalised_text_line: return "recorded with my phone\n";
    case damage::correct_random_bytes:
    case damage::never_finalised_random_bytes: return random_bytes();
    case damage::correct_three_zeros:
    case damage::never_finalised_three_zeros: return std::string(3, '\0');
    default: return {};
  }
}

// Relies on the correct_ kinds lying next to each other in the enum, from correct_id3v1 to
// correct_three_zeros.
bool after_correct(damage kind) {
  return kind >= damage::correct_id3v1 && kind <= damage::correct_three_zeros;
}

// The format tag and bits per sample written into the canonical header.
struct wav_encoding {
  std::uint32_t tag;
  std::uint32_t bits;
};

wav_encoding wav_encoding_of(int encoding) {
  switch (encoding) {
    case SF_FORMAT_PCM_U8: return {1, 8};
    case SF_FORMAT_PCM_16: return {1, 16};
    case SF_FORMAT_PCM_24: return {1, 24};
    case SF_FORMAT_PCM_32: return {1, 32};
    case SF_FORMAT_FLOAT: return {3, 32};
    case SF_FORMAT_DOUBLE: return {3, 64};
    case SF_FORMAT_ALAW: return {6, 8};
    case SF_FORMAT_ULAW: return {7, 8};
    default: throw std::invalid_argument("canonical_wav: no canonical header for this encoding");
  }
}

}  // namespace

// Relies on the enum running from 0 to never_finalised_three_zeros without gaps; the list is built
// once, on the first call.
const std::vector<damage>& all_damages() {
  static const std::vector<damage> kinds = [] {
    std::vector<damage> all;
    for (int k = 0; k <= static_cast<int>(damage::never_finalised_three_zeros); ++k)
      all.push_back(static_cast<damage>(k));
    return all;
  }();
  return kinds;
}

// With no default case a compiler can warn when a kind lacks a name; values outside the enum give
// "unknown".
std::string_view damage_name(damage kind) {
  switch (kind) {
    case damage::never_finalised: return "never_finalised";
    case damage::never_finalised_riff_8: return "never_finalised_riff_8";
    case damage::streamed: return "streamed";
    case damage::stale_1: return "stale_1";
    case damage::stale_10: return "stale_10";
    case damage::stale_50: return "stale_50";
    case damage::correct_id3v1: return "correct+id3v1";
    case damage::correct_apev2: return "correct+apev2";
    case damage::correct_list_chunk: return "correct+list_chunk";
    case damage::correct_text_line: return "correct+text_line";
    case damage::correct_random_bytes: return "correct+random_bytes";
    case damage::correct_three_zeros: return "correct+three_zeros";
    case damage::never_finalised_id3v1: return "never_finalised+id3v1";
    case damage::never_finalised_apev2: return "never_finalised+apev2";
    case damage::never_finalised_list_chunk: return "never_finalised+list_chunk";
    case damage::never_finalised_text_line: return "never_finalised+text_line";
    case damage::never_finalised_random_bytes: return "never_finalised+random_bytes";
    case damage::never_finalised_three_zeros: return "never_finalised+three_zeros";
  }
  return "unknown";
}

// clean_layout runs first, so a malformed clean file throws whatever the kind.
std::string damaged_copy(std::string_view clean, damage kind) {
  const layout place = clean_layout(clean);
  // The bytes from offset 8 up to the first sample byte: the RIFF size of a file whose data chunk
  // is empty, 36 for a 44-byte header.
  const auto header_end = static_cast<std::uint32_t>(place.data_body - 8);
  switch (kind) {
    case damage::never_finalised: return with_sizes(clean, place, header_end, 0);
    case damage::never_finalised_riff_8: return with_sizes(clean, place, 8, 0);
    case damage::streamed: return with_sizes(clean, place, 0xFFFFFFFF, 0xFFFFFFFF);
    case damage::stale_1: return stale(clean, place, 1);
    case damage::stale_10: return stale(clean, place, 10);
    case damage::stale_50: return stale(clean, place, 50);
    default: break;
  }
  // A correct_ tail follows the untouched file, pad byte included; a never_finalised_ tail follows
  // the samples of the never_finalised copy, which has no pad.
  std::string copy = after_correct(kind) ? std::string(clean) : with_sizes(clean, place, header_end, 0);
  return copy + tail_of(kind);
}

// Throws with libsndfile's message when the file cannot be opened or a read fails; after a read
// error the handle is closed before the throw.
decoded_recording decode_recording(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(platform::utf8_of(path).c_str(), SFM_READ, &info);
  if (file == nullptr)
    throw std::runtime_error(platform::utf8_of(path) + ": " + sf_strerror(nullptr));
  decoded_recording recording;
  recording.channels = info.channels;
  recording.rate = info.samplerate;
  recording.format = info.format;
  // Read in blocks until the end: a Vorbis or FLAC length is an estimate.
  constexpr sf_count_t block = 65536;
  std::vector<double> buffer(static_cast<std::size_t>(block * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_double(file, buffer.data(), block);
    // Stops at the first count of zero or less; a read error is then caught by sf_error below.
    if (got <= 0) break;
    recording.samples.insert(recording.samples.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
  }
  const int error = sf_error(file);
  // The message is taken before sf_close frees the handle it belongs to.
  const std::string message = sf_strerror(file);
  sf_close(file);
  if (error != SF_ERR_NO_ERROR) throw std::runtime_error(platform::utf8_of(path) + ": " + message);
  return recording;
}

// Any major type other than WAV, WAVEX or RF64, such as FLAC or Vorbis, and any other WAV subtype,
// such as IMA ADPCM, map to 16-bit PCM.
int own_encoding(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
    return SF_FORMAT_PCM_16;
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return subtype;
    default: return SF_FORMAT_PCM_16;
  }
}

std::vector<int> extra_encodings() {
  return {SF_FORMAT_PCM_U8, SF_FORMAT_ULAW, SF_FORMAT_ALAW, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
}

std::string canonical_wav(const decoded_recording& recording, int encoding) {
  const wav_encoding wanted = wav_encoding_of(encoding);
  const auto channels = static_cast<std::uint32_t>(recording.channels);
  const auto rate = static_cast<std::uint32_t>(recording.rate);
  // Whole bytes per frame: 2 channels of 24 bits give 6.
  const std::uint32_t block_align = channels * wanted.bits / 8;
  const std::uint64_t data_size = static_cast<std::uint64_t>(recording.frames()) * block_align;
  // Leaves room for the header, so the RIFF size of 36 + data + pad still fits in 32 bits.
  if (data_size > 0xFFFFFFFFull - 44) throw std::invalid_argument("canonical_wav: too long for RIFF");
  // libsndfile encodes the samples (rounded, clipped); the header is ours,
  // without the fact and PEAK chunks it adds.
  const std::vector<char> written = clip_bytes(
      {SF_FORMAT_WAV | encoding, recording.rate, recording.channels, recording.frames()},
      [&](std::int64_t frame, int channel) {
        // Samples are interleaved, so frame f of channel c sits at f * channels + c.
        return recording.samples[static_cast<std::size_t>(frame) * channels + static_cast<std::size_t>(channel)];
      });
  const std::string_view written_file(written.data(), written.size());
  const layout place = clean_layout(written_file);
  // The header written below declares data_size, so libsndfile's sample bytes must be exactly that
  // long.
  if (place.data_size != data_size) throw std::runtime_error("canonical_wav: libsndfile wrote another data size");
  const auto size = static_cast<std::uint32_t>(data_size);
  std::string out = "RIFF";
  // 36 covers everything from "WAVE" up to the samples; an odd data size, such as 3 frames of mono
  // 8-bit, adds a pad byte that is counted here and appended at the end.
  append32(out, 36 + size + (size & 1));
  out += "WAVEfmt ";
  append32(out, 16);
  append16(out, wanted.tag);
  append16(out, channels);
  append32(out, rate);
  // The byte rate: frames per second times bytes per frame.
  append32(out, rate * block_align);
  append16(out, block_align);
  append16(out, wanted.bits);
  out += "data";
  append32(out, size);
  out += written_file.substr(place.data_body, size);
  if (size & 1) out += '\0';
  return out;
}

std::vector<std::filesystem::path> find_recordings(const std::vector<std::filesystem::path>& roots,
                                                    const std::vector<std::string>& extensions) {
  namespace fs = std::filesystem;
  // The extension keeps its dot and is lowered byte by byte in ASCII, so "clip.WAV" matches
  // ".wav"; `extensions` must therefore be lower case.
  const auto wanted = [&](const fs::path& path) {
    std::string extension = platform::utf8_of(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
  };
  std::vector<fs::path> found;
  for (const fs::path& root : roots) {
    std::error_code error;
    // A root that is a file is kept whatever its extension.
    if (fs::is_regular_file(root, error)) {
      found.push_back(root);
      continue;
    }
    // Missing or unreadable roots are skipped and their error is ignored.
    if (!fs::is_directory(root, error)) continue;
    // Debian links some folders in through alternatives.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink |
                                                       fs::directory_options::skip_permission_denied,
                                             error),
         end;
         !error && it != end; it.increment(error)) {
      // Any error, whether from the walk or from this check, ends this root's walk and keeps what
      // was found so far.
      if (it->is_regular_file(error) && wanted(it->path())) found.push_back(it->path());
    }
  }
  // Sorting and then unique drop a file reached twice under the same path text; the same file
  // under two different spellings stays twice.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::int64_t target_frames(const std::vector<char>& target) {
  // Anything shorter than the 44-byte header counts as zero frames; otherwise each frame is 2
  // bytes after the header.
  return target.size() < 44 ? 0 : static_cast<std::int64_t>(target.size() - 44) / 2;
}

// truth_frames is set before converting, so a refused copy still reports the truth's length.
verdict judge(const std::vector<char>& truth, std::string_view copy, const std::string& label) {
  verdict result;
  result.truth_frames = target_frames(truth);
  std::vector<char> target;
  try {
    target = convert_wav_in_memory(copy, label);
  } catch (const std::exception& error) {
    result.refused = true;
    result.reason = error.what();
    return result;
  }
  result.identical = target == truth;
  result.frames = target_frames(target) - target_frames(truth);
  // Counts equal 2-byte frames after the header over the shorter file: a first difference at byte
  // 50 gives 3, and files equal up to the shorter end give all of that file's frames.
  if (truth.size() >= 44 && target.size() >= 44) {
    const std::size_t common = std::min(truth.size(), target.size());
    const auto from = static_cast<std::ptrdiff_t>(44);
    const auto mismatch = std::mismatch(truth.begin() + from, truth.begin() + static_cast<std::ptrdiff_t>(common),
                                        target.begin() + from);
    result.same_leading_frames = (mismatch.first - truth.begin() - from) / 2;
  }
  // Only when the lengths match: a first difference at byte 20 lies in the header and gives -1,
  // one at byte 50 gives frame 3.
  if (!result.identical && result.frames == 0) {
    const auto mismatch = std::mismatch(truth.begin(), truth.end(), target.begin());
    const auto at = mismatch.first - truth.begin();
    result.first_difference = at < 44 ? -1 : (at - 44) / 2;
  }
  return result;
}

// Checked in order: refusal, identity, lost or gained frames, then where outputs of equal length
// differ.
std::string describe(const verdict& result) {
  if (result.refused) return "refused: " + result.reason;
  if (result.identical) return "identical";
  const std::string of = " of " + std::to_string(result.truth_frames) + " target frames ";
  if (result.frames < 0) return std::to_string(-result.frames) + of + "lost";
  if (result.frames > 0) return std::to_string(result.frames) + " target frames gained on " +
                                std::to_string(result.truth_frames);
  if (result.first_difference < 0) return "same frames, header differs";
  return "same frames, samples differ from target frame " + std::to_string(result.first_difference);
}

std::vector<verdict> judge_damages(const std::string& clean, const std::string& label) {
  // The truth is converted outside any try, so its failure propagates; each copy's label adds the
  // damage's name.
  const std::vector<char> truth = convert_wav_in_memory(clean, label);
  std::vector<verdict> verdicts;
  for (const damage kind : all_damages())
    verdicts.push_back(judge(truth, damaged_copy(clean, kind), label + " " + std::string(damage_name(kind))));
  return verdicts;
}

std::vector<recording_verdicts> judge_recordings(const std::vector<std::filesystem::path>& paths,
                                                 const encoding_choice& choose, unsigned threads) {
  // Each path owns one slot, written by one thread only, so no lock is needed; `next` hands out
  // each index exactly once.
  std::vector<std::vector<recording_verdicts>> per_path(paths.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t index; (index = next++) < paths.size();) {
      std::vector<recording_verdicts>& out = per_path[index];
      const std::string label = platform::utf8_of(paths[index]);
      decoded_recording recording;
      try {
        recording = decode_recording(paths[index]);
      } catch (const std::exception& error) {
        // A recording that does not decode gives one entry with encoding 0 and no verdicts.
        out.push_back({paths[index], 0, 0, 0, std::string("not decoded: ") + error.what(), {}});
        continue;
      }
      // choose runs on whichever thread took the index, so it must allow concurrent calls.
      for (const int encoding : choose(index, recording.format)) {
        recording_verdicts judged{paths[index], encoding, recording.frames(), recording.rate, {}, {}};
        try {
          judged.verdicts = judge_damages(canonical_wav(recording, encoding), label);
        } catch (const std::exception& error) {
          // A failed canonical_wav or clean conversion keeps the entry, with its failure and no
          // verdicts.
          judged.failure = std::string("the clean file does not convert: ") + error.what();
        }
        out.push_back(std::move(judged));
      }
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread works too, so threads - 1 helpers start, and 0 is treated as 1.
  for (unsigned t = 1; t < std::max(1u, threads); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  std::vector<recording_verdicts> all;
  // Concatenated in path order, each path's entries in choose's order, whichever thread finished
  // first.
  for (auto& judged : per_path)
    for (auto& one : judged) all.push_back(std::move(one));
  return all;
}

}  // namespace clipcorpus::samples
