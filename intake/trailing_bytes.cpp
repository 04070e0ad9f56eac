#include "intake/trailing_bytes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus {

namespace {

constexpr std::uint64_t id3v1_size = 128;
// A line of text someone appends (a note, a command's output) is short;
// it holds a few letters at least, which no run of quiet samples does.
constexpr std::uint64_t longest_text_line = 4096;
constexpr std::uint64_t fewest_line_letters = 3;
// A 1-byte sample this close to silence (-54 dBFS) that reads as a letter
// is the recording's own.
constexpr double near_silence_level = 64.0 / 32768.0;
// Lyrics3 v1 holds at most 5100 bytes between its markers.
constexpr std::uint64_t longest_lyrics3v1 = 5100 + 20;
// How far back from the end a chain of chunks and tags is looked for:
// more than the metadata or the second file any writer appends.
constexpr std::uint64_t chain_search_bytes = std::uint64_t{16} << 20;
// More chunks than this in one chain are no writer's metadata.
constexpr std::size_t most_chain_links = 1 << 16;
// A chunk cut by the file's end is named by an id writers use, and the part
// of it the file still holds is short: anywhere else, four bytes of loud
// audio may spell an id.
constexpr std::uint64_t longest_cut_chunk = std::uint64_t{64} << 10;
// Nor does its size say gigabytes: the law codes of loud speech spell
// "acid" or "labl", and the bytes after them are no size of 16 MiB or less.
constexpr std::uint64_t largest_cut_chunk = std::uint64_t{1} << 24;
// A constant below -36 dBFS is silence, or a codec's idea of it (A-law has
// no code for 0, 16-bit 0xFFFF is -1); one above it is a DC step: padding,
// not a recording's end.
constexpr double silence_level = 1.0 / 64;
// A few bytes of one value that leave the samples short of a whole frame
// are padding whatever the value (a recording's own silence runs longer).
constexpr std::uint64_t shortest_silent_end = 16;
// A run at the end is the recording's own when the recording holds runs
// of that value as long again and again (a square wave, clipping; a coarse
// A-law code repeats now and then in speech): compared up to this length.
constexpr std::uint64_t longest_compared_run = 4096;
constexpr std::uint64_t least_runs = 4;
constexpr std::size_t scan_block = 64 * 1024;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_text(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r'; }

}  // namespace

bool chunk_like_id(const char* id) {
  const auto named = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
  };
  return id[0] != ' ' && std::all_of(id, id + 4, named);
}

bool is_padding_value(unsigned char value) { return value == 0x00 || value == 0xFF || value == 0x1A; }

bool known_chunk_id(std::string_view id) {
  static constexpr std::string_view ids[] = {
      "LIST", "list", "id3 ", "ID3 ", "JUNK", "junk", "PAD ", "FLLR", "bext", "cue ", "smpl", "fmt ",
      "data", "fact", "PEAK", "inst", "acid", "cart", "iXML", "axml", "umid", "DISP", "labl", "note",
      "ltxt", "plst", "RIFF", "RIFX", "RF64", "ds64", "minf", "elm1", "regn", "afsp", "SyLp"};
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

namespace {

// What the start of a cut chunk's body must hold: a LIST chunk's type.
bool chunk_body_fits(std::string_view id, const char* body, std::uint64_t held) {
  if (id != "LIST" && id != "list") return true;
  if (held < 4) return true;
  const std::string_view type(body, 4);
  return type == "INFO" || type == "adtl" || type == "exif";
}

std::uint32_t little_at(const char* bytes) { return field_order{}.at(bytes, 4); }

// Bytes [from, to) of the source, which must hold them.
std::string bytes_between(bounded_reader& in, std::uint64_t from, std::uint64_t to) {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  bytes.resize(in.get(from, bytes.data(), bytes.size()));
  return bytes;
}

std::uint64_t frame_offset(const sample_layout& layout, std::uint64_t at) { return at - layout.data_offset; }

// A tag whose end is at `end`: ID3v1 (a line end after it too), an ID3v1
// cut short, Lyrics3 v1 and v2, an APEv2 footer. Where it starts.
std::optional<std::uint64_t> tag_before(bounded_reader& in, std::uint64_t begin, std::uint64_t end) {
  const std::uint64_t held = end - begin;
  const std::string last = bytes_between(in, end - std::min<std::uint64_t>(held, id3v1_size + 2), end);
  const auto ends_with = [&](std::string_view text, std::uint64_t before_end) {
    return last.size() >= text.size() + before_end &&
           std::string_view(last).substr(last.size() - before_end - text.size(), text.size()) == text;
  };
  for (const std::uint64_t line_end : {0u, 1u, 2u})
    if (held >= id3v1_size + line_end && last.size() >= id3v1_size + line_end &&
        std::string_view(last).substr(last.size() - id3v1_size - line_end, 3) == "TAG")
      return end - id3v1_size - line_end;
  // An ID3v1 tag cut short: "TAG", then its text fields, zero-filled.
  const std::string_view tail(last);
  for (std::size_t at = tail.size() > id3v1_size ? tail.size() - (id3v1_size - 1) : 0; at + 3 <= tail.size(); ++at) {
    if (tail.substr(at, 3) != "TAG") continue;
    const std::string_view fields = tail.substr(at + 3);
    if (std::all_of(fields.begin(), fields.end(), [](char c) { return c == 0 || is_text(static_cast<unsigned char>(c)); }))
      return end - (tail.size() - at);
  }
  if (held >= 15 && ends_with("LYRICS200", 0)) {
    std::uint64_t size = 0;
    bool number = true;
    for (const char digit : tail.substr(tail.size() - 15, 6)) {
      number = number && digit >= '0' && digit <= '9';
      size = size * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (number && size + 15 <= held) return end - size - 15;
  }
  if (held >= 20 && ends_with("LYRICSEND", 0)) {
    // Read once, short first: tags may come one after another.
    for (const std::uint64_t span : {std::uint64_t{256}, longest_lyrics3v1}) {
      const std::uint64_t from = end - std::min(held, span);
      const std::string window = bytes_between(in, from, end - 9);
      if (const std::size_t at = window.rfind("LYRICSBEGIN"); at != std::string::npos) return from + at;
      if (from == begin) break;
    }
  }
  if (held >= 32 && ends_with("APETAGEX", 24)) {
    const char* footer = tail.data() + tail.size() - 32;
    const std::uint64_t size = little_at(footer + 12);
    const bool header = (little_at(footer + 20) & 0x80000000u) != 0;
    const std::uint64_t whole = std::max<std::uint64_t>(size + (header ? 32 : 0), 32);
    return end - std::min(held, whole);
  }
  return std::nullopt;
}

// A line of text at `end`, ended by a line feed. Where it starts: at a
// frame's start, as bytes appended after whole frames do.
std::optional<std::uint64_t> text_line_before(bounded_reader& in, const sample_layout& layout, std::uint64_t begin,
                                              std::uint64_t end) {
  if (end - begin < fewest_line_letters + 1) return std::nullopt;
  const std::uint64_t from = end - std::min(end - begin, longest_text_line + 1);
  const std::string window = bytes_between(in, from, end);
  if (window.empty() || window.back() != '\n') return std::nullopt;
  std::size_t start = window.size() - 1;
  std::uint64_t letters = 0;
  while (start > 0 && is_text(static_cast<unsigned char>(window[start - 1]))) {
    --start;
    if (is_letter(static_cast<unsigned char>(window[start]))) ++letters;
  }
  if (letters < fewest_line_letters || (start == 0 && from > begin)) return std::nullopt;
  const std::uint64_t frame = frame_bytes(layout.format);
  if (frame == layout.format.channels) {
    // 1-byte samples near silence read as letters ('U', 'T', 'W' and 'V'
    // in A-law, 'w' to '~' in µ-law): a run of them, or one going on from
    // the samples before, is the recording's end, not the line's start.
    const auto near_silence = [&](std::size_t i) {
      return level_of_repeated_byte(layout.format, static_cast<unsigned char>(window[i])) <= near_silence_level;
    };
    while (start + 1 < window.size() && near_silence(start) &&
           (near_silence(start + 1) || (start > 0 && window[start - 1] == window[start])))
      ++start;
  }
  std::uint64_t at = from + start;
  // A block codec writes whole blocks: a line after them starts at a
  // block's start (G.721's and NMS ADPCM's blocks are the decoder's, not
  // the file's).
  const std::uint16_t codec = layout.format.encoding;
  const bool whole_blocks = codec == tag_ima_adpcm || codec == tag_ms_adpcm || codec == tag_gsm610;
  if (const std::uint64_t unit = frame > 0 ? frame : whole_blocks ? layout.format.block_align : 1; unit > 0) {
    const std::uint64_t rest = frame_offset(layout, at) % unit;
    if (rest > 0) at += unit - rest;
    if (at + fewest_line_letters >= end) return std::nullopt;
  }
  return at;
}

// Whether the byte before `at` is the pad byte of samples of an odd size
// that end there: 0, with whole frames of an odd size before it, and `at`
// even, where a chunk would start.
bool pad_before(bounded_reader& in, const sample_layout& layout, std::uint64_t at) {
  const std::uint64_t frame = frame_bytes(layout.format);
  char before = 1;
  return at > layout.data_offset && frame % 2 == 1 && frame_offset(layout, at) % 2 == 0 &&
         frame_offset(layout, at - 1) % frame == 0 && in.get(at - 1, &before, 1) == 1 && before == 0;
}

// Whether [from, to) holds `least_runs` runs of `value` of `length` bytes
// or more.
bool holds_runs(bounded_reader& in, unsigned char value, std::uint64_t length, std::uint64_t from, std::uint64_t to) {
  std::vector<char> block(scan_block);
  std::uint64_t run = 0;
  std::uint64_t runs = 0;
  for (std::uint64_t at = from; at < to;) {
    const std::size_t got = in.get(at, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at)));
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      run = static_cast<unsigned char>(block[i]) == value ? run + 1 : 0;
      if (run == length && ++runs >= least_runs) return true;
    }
    at += got;
  }
  return false;
}

// A run of one byte value at `end` that is padding: it decodes to a DC
// step away from silence, and the recording holds no run of it as long;
// or it is a few bytes that leave the samples short of a whole frame.
// Where the padding starts.
std::optional<std::uint64_t> padding_run_before(bounded_reader& in, const sample_layout& layout, std::uint64_t begin,
                                                std::uint64_t end) {
  if (end - begin < 2) return std::nullopt;
  char last_byte = 0;
  if (in.get(end - 1, &last_byte, 1) != 1) return std::nullopt;
  const auto value = static_cast<unsigned char>(last_byte);
  std::uint64_t start = end - 1;
  std::vector<char> block(scan_block);
  while (start > begin) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), start - begin));
    if (in.get(start - count, block.data(), count) != count) break;
    std::size_t same = 0;
    while (same < count && static_cast<unsigned char>(block[count - 1 - same]) == value) ++same;
    start -= same;
    if (same < count) break;
  }
  const std::uint64_t length = end - start;
  const std::uint64_t frame = frame_bytes(layout.format);
  const std::uint64_t cut_frame = frame > 0 ? frame_offset(layout, end) % frame : 0;
  // Only where a frame is two bytes do a few bytes straddle a whole frame;
  // in wider frames they are the cut frame alone, which is no sample.
  const bool short_of_a_frame = frame <= 2 && cut_frame > 0 && length >= cut_frame && length < shortest_silent_end;
  const bool step = level_of_repeated_byte(layout.format, value) >= silence_level;
  if (length < 2 || !is_padding_value(value) || (!step && !short_of_a_frame)) return std::nullopt;
  if (!short_of_a_frame &&
      holds_runs(in, value, std::min(length, longest_compared_run), layout.data_offset, start))
    return std::nullopt;
  if (frame > 0 && frame_offset(layout, start) % frame != 0) {
    // The pad byte of odd samples, or the last frame's own bytes of that value.
    if (pad_before(in, layout, start)) --start;
    else start = std::min(end, start + frame - frame_offset(layout, start) % frame);
  }
  if (start >= end) return std::nullopt;
  return start;
}

// Where a chain of chunks and tags that ends exactly at `end` starts: each
// link a header with a length (a chunk, a second RIFF file, ID3v2, APEv2
// with its header) that ends where the next starts; the last one may be
// cut by the end of the file. Found from the end backwards.
std::optional<std::uint64_t> chain_start_before(bounded_reader& in, const sample_layout& layout, std::uint64_t begin,
                                                std::uint64_t end) {
  const std::uint64_t lowest = std::max(begin, end > chain_search_bytes ? end - chain_search_bytes : 0);
  std::vector<std::uint64_t> starts{end};  // descending
  const auto is_start = [&](std::uint64_t at) {
    return std::binary_search(starts.begin(), starts.end(), at, std::greater<>());
  };
  // A link from `at` to `next`: it ends at a start, or runs past the end.
  const auto links = [&](std::uint64_t next, bool may_be_cut) { return is_start(next) || (next > end && may_be_cut); };

  std::vector<char> block(scan_block + 16);
  std::optional<std::uint64_t> earliest;
  for (std::uint64_t top = end; top > lowest && starts.size() < most_chain_links;) {
    const std::uint64_t from = std::max(lowest, top > scan_block ? top - scan_block : 0);
    const std::uint64_t to = std::min(end, top + 16);
    const std::size_t got = in.get(from, block.data(), static_cast<std::size_t>(to - from));
    if (got != to - from) break;
    for (std::uint64_t at = top; at-- > from;) {
      const char* b = block.data() + (at - from);
      const std::uint64_t held = to - at;  // bytes readable here, up to 16
      const std::uint64_t left = end - at;
      bool start = false;
      // Tags first: "APET" spells a chunk id too; "ID3 " is one.
      if (held >= 10 && std::string_view(b, 3) == "ID3") {
        const auto byte = [&](int i) { return static_cast<unsigned char>(b[i]); };
        if (byte(3) >= 2 && byte(3) <= 4 && byte(4) != 0xFF && (byte(6) | byte(7) | byte(8) | byte(9)) < 0x80) {
          const std::uint64_t size = (std::uint64_t{byte(6)} << 21) | (std::uint64_t{byte(7)} << 14) |
                                     (std::uint64_t{byte(8)} << 7) | byte(9);
          start = links(at + 10 + size + ((byte(5) & 0x10) ? 10 : 0), true);
        }
      }
      if (!start && held >= 16 && std::string_view(b, 8) == "APETAGEX" && left >= 32) {
        std::array<char, 32> header{};
        if (in.exactly(at, header) && (little_at(header.data() + 20) & 0xA0000000u) == 0xA0000000u)
          start = links(at + 32 + little_at(header.data() + 12), true);
      }
      if (!start && held >= 4 && chunk_like_id(b)) {
        const std::string_view id(b, 4);
        if (held >= 8) {
          const bool rifx = id == "RIFX";
          const std::uint64_t size = rifx ? field_order{true}.at(b + 4, 4)
                                          : (id == "RIFF" || id == "RF64") ? little_at(b + 4) : layout.order.at(b + 4, 4);
          const std::uint64_t next = at + 8 + size;
          const bool wave_file = (id == "RIFF" || rifx || id == "RF64") && held >= 12 && std::string_view(b + 8, 4) == "WAVE";
          const bool may_be_cut = wave_file || (known_chunk_id(id) && left <= longest_cut_chunk &&
                                                size < largest_cut_chunk && chunk_body_fits(id, b + 8, held - 8));
          start = links(next + (size & 1), may_be_cut) || ((size & 1) && links(next, false));
        } else {
          start = left < 8 && known_chunk_id(id);  // a chunk header cut short
        }
      }
      if (start) {
        starts.push_back(at);
        earliest = at;
      }
    }
    top = from;
  }
  return earliest;
}

}  // namespace

double level_of_repeated_byte(const wav_format& format, unsigned char value) {
  switch (format.encoding) {
    case tag_pcm: {
      if (format.bits <= 8) return std::fabs(value - 128.0) / 128.0;
      // Every byte alike: the order of the bytes does not matter.
      const int bytes = (format.bits + 7) / 8;
      const bool negative = (value & 0x80) != 0;
      // A two's complement integer of all `value` bytes, against full scale.
      double magnitude = 0.0;
      for (int i = 0; i < bytes; ++i) magnitude = magnitude * 256.0 + (negative ? 255 - value : value);
      if (negative) magnitude += 1.0;
      return magnitude / std::ldexp(1.0, 8 * bytes - 1);
    }
    case tag_float: {
      double sample = 0.0;
      if (format.bits == 64) {
        std::array<unsigned char, 8> bytes{};
        bytes.fill(value);
        std::memcpy(&sample, bytes.data(), sizeof sample);
      } else {
        std::array<unsigned char, 4> bytes{};
        bytes.fill(value);
        float single = 0.0f;
        std::memcpy(&single, bytes.data(), sizeof single);
        sample = single;
      }
      return std::isfinite(sample) ? std::fabs(sample) : 1.0;
    }
    case tag_ulaw: return std::fabs(ulaw_sample(value));
    case tag_alaw: return std::fabs(alaw_sample(value));
    case tag_ima_adpcm:
    case tag_ms_adpcm:
      // Zero bytes are their silence: a block header of 0, then no change.
      return value == 0 ? 0.0 : 1.0;
    default: return 1.0;
  }
}

trailer_cut end_before_trailers(bounded_reader& in, const sample_layout& layout, std::uint64_t begin,
                                std::uint64_t end) {
  trailer_cut cut{end, false};
  bool run_left_out = false;
  bool chunks_next = false;  // what follows the samples is a chain of chunks
  int chains_looked_for = 0;
  while (cut.end > begin) {
    chunks_next = false;
    if (const auto start = tag_before(in, begin, cut.end)) {
      cut = {*start, true};
    } else if (const auto line = text_line_before(in, layout, begin, cut.end)) {
      cut = {*line, true};
    } else if (const auto run = run_left_out ? std::nullopt : padding_run_before(in, layout, begin, cut.end)) {
      cut.end = *run;
      run_left_out = true;
    } else if (const auto chain = chains_looked_for++ < 2 ? chain_start_before(in, layout, begin, cut.end)
                                                          : std::nullopt) {
      cut = {*chain, true};
      chunks_next = true;
    } else {
      break;
    }
  }
  // Chunks start at an even offset: odd samples before them end in a pad
  // byte. Tags and text are appended as they are.
  if (chunks_next && cut.end > begin && pad_before(in, layout, cut.end)) --cut.end;
  return cut;
}

std::uint64_t end_of_valid_blocks(bounded_reader& in, const wav_format& format, std::uint64_t data_offset,
                                  std::uint64_t begin, std::uint64_t end) {
  const bool ima = format.encoding == tag_ima_adpcm;
  if ((!ima && format.encoding != tag_ms_adpcm) || format.block_align == 0) return end;
  const std::uint64_t block = format.block_align;
  const std::uint64_t channels = format.channels;
  std::uint64_t at = data_offset + (begin - data_offset + block - 1) / block * block;
  for (; at < end; at += block) {
    std::array<char, 4> header{};
    bool valid = true;
    for (std::uint64_t channel = 0; channel < channels && valid; ++channel) {
      if (ima) {
        // A channel's step index is 88 at most, and the byte after it 0.
        valid = in.exactly(at + 4 * channel, header) && static_cast<unsigned char>(header[2]) <= 88 && header[3] == 0;
      } else {
        // A channel's predictor is one of the format chunk's.
        char predictor = 0;
        valid = in.get(at + channel, &predictor, 1) == 1 && static_cast<unsigned char>(predictor) < format.coefficients;
      }
    }
    if (!valid) return std::max(begin, at);
  }
  return end;
}

}  // namespace clipcorpus
