#include "intake/wav_container.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace clipcorpus {

namespace {

constexpr std::uint32_t size_unknown = 0xFFFFFFFFu;  // a pipe's size, or RF64's "see ds64"
constexpr std::size_t longest_format = 256;          // more than any tag reads
constexpr std::size_t id3v1_size = 128;

// Reads through a small window, so that a walk over many small chunks costs
// few reads of the source. Every read says whether it got all it asked for.
class bounded_reader {
 public:
  bounded_reader(const byte_reader& read, std::uint64_t size) : read_(read), size_(size) {}

  std::uint64_t size() const { return size_; }

  /// Up to `count` bytes at `offset`; how many there were.
  std::size_t get(std::uint64_t offset, char* out, std::size_t count) {
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (count > window_.size()) return read_(offset, out, count);
    if (offset < start_ || offset + count > start_ + used_) {
      start_ = offset;
      used_ = read_(offset, window_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 window_.size(), size_ - offset)));
    }
    const std::size_t got = offset - start_ < used_
                                ? std::min<std::size_t>(count, used_ - static_cast<std::size_t>(offset - start_))
                                : 0;
    std::memcpy(out, window_.data() + (offset - start_), got);
    return got;
  }

  template <std::size_t N>
  bool exactly(std::uint64_t offset, std::array<char, N>& out) {
    return get(offset, out.data(), N) == N;
  }

 private:
  const byte_reader& read_;
  std::uint64_t size_;
  std::array<char, 4096> window_{};
  std::uint64_t start_ = 0;
  std::size_t used_ = 0;
};

struct field_order {
  bool big = false;
  std::uint32_t at(const char* bytes, int width) const {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      const int index = big ? i : width - 1 - i;
      value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    }
    return value;
  }
  std::uint64_t at64(const char* bytes) const {
    const std::uint64_t first = at(bytes, 4);
    const std::uint64_t second = at(bytes + 4, 4);
    return big ? (first << 32) | second : (second << 32) | first;
  }
};

bool printable_id(const char* id) {
  return std::all_of(id, id + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The start of a file, named when it is another container or MPEG audio.
std::string other_container(std::string_view start) {
  const auto starts = [&](std::string_view prefix) { return start.substr(0, prefix.size()) == prefix; };
  if (start.empty()) return "the file is empty";
  if (starts("fLaC")) return "not a WAV file (FLAC data)";
  if (starts("OggS")) return "not a WAV file (Ogg data)";
  if (starts("FORM") && start.size() >= 12 &&
      (start.substr(8, 4) == "AIFF" || start.substr(8, 4) == "AIFC"))
    return "not a WAV file (AIFF data)";
  if (starts("NIST_1A")) return "not a WAV file (NIST SPHERE data)";
  if (starts("riff")) return "not a WAV file (Wave64 data)";
  if (starts(".snd")) return "not a WAV file (AU data)";
  if (starts("caff")) return "not a WAV file (CAF data)";
  if (starts("ID3")) return "not a WAV file (MPEG data)";
  if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0xFF &&
      (static_cast<unsigned char>(start[1]) & 0xE0) == 0xE0)
    return "not a WAV file (MPEG data)";
  return "not a WAV file";
}

// The size of an ID3v2 tag at `offset`, header and footer included;
// nothing when there is none.
std::optional<std::uint64_t> id3v2_size(bounded_reader& in, std::uint64_t offset) {
  std::array<char, 10> header{};
  if (!in.exactly(offset, header) || std::string_view(header.data(), 3) != "ID3") return std::nullopt;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    const auto byte = static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    if (byte & 0x80) return std::nullopt;  // not a synchsafe size
    size = (size << 7) | byte;
  }
  const bool footer = (static_cast<unsigned char>(header[5]) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

// What the walk needs of each encoding.
struct encoding_rules {
  bool known = false;
  bool block_codec = false;
  std::size_t extension_needed = 0;
};

encoding_rules rules_of(std::uint16_t encoding) {
  switch (encoding) {
    case tag_pcm:
    case tag_float:
    case tag_alaw:
    case tag_ulaw: return {true, false, 0};
    case tag_ima_adpcm:
    case tag_gsm610: return {true, true, 2};
    case tag_ms_adpcm: return {true, true, 4};  // and the coefficients it counts
    case tag_nms_adpcm:
    case tag_g721: return {true, true, 0};
    default: return {};
  }
}

std::string hex4(std::uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x0000";
  for (int i = 5; i >= 2; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return text;
}

// Reads the format chunk's body of `size` bytes at `body`; a refusal when
// it does not describe a clip the corpus takes.
std::string read_format(bounded_reader& in, field_order order, std::uint64_t body, std::uint32_t size,
                        wav_format& format) {
  std::array<char, longest_format> bytes{};
  const std::size_t got = in.get(body, bytes.data(), std::min<std::size_t>(size, bytes.size()));
  if (got < 16) return got < size ? "the file ends inside its header" : "the format chunk is too short";
  const char* b = bytes.data();
  format.tag = static_cast<std::uint16_t>(order.at(b, 2));
  format.channels = static_cast<std::uint16_t>(order.at(b + 2, 2));
  format.frame_rate = order.at(b + 4, 4);
  format.block_align = static_cast<std::uint16_t>(order.at(b + 12, 2));
  format.bits = static_cast<std::uint16_t>(order.at(b + 14, 2));
  // The extension goes as far as the chunk does, whatever its size says.
  const std::size_t extension =
      got >= 18 ? std::min<std::size_t>(order.at(b + 16, 2), got - 18) : 0;
  format.encoding = format.tag;
  if (format.tag == tag_extensible) {
    if (extension < 22) return "the format chunk is cut short";
    format.encoding = static_cast<std::uint16_t>(order.at(b + 24, 2));
  }
  if (format.encoding == tag_mpeg || format.encoding == tag_mpeg_layer3)
    return "MPEG audio in a WAV file is not supported";
  const encoding_rules rules = rules_of(format.encoding);
  if (!rules.known || (format.tag == tag_extensible && rules.block_codec))
    return "unsupported format tag " + hex4(format.encoding);
  std::size_t needed = format.tag == tag_extensible ? 22 : rules.extension_needed;
  if (format.encoding == tag_ms_adpcm && extension >= 4) needed += 4 * std::size_t{order.at(b + 20, 2)};
  if (extension < needed) return "the format chunk is cut short";
  if (rules.block_codec && extension >= 2)
    format.samples_per_block = static_cast<std::uint16_t>(order.at(b + 18, 2));

  if (format.channels == 0) return "it has no channels";
  if (format.frame_rate < lowest_source_rate || format.frame_rate > highest_source_rate)
    return "unsupported frame rate " + std::to_string(format.frame_rate);
  if (format.encoding == tag_pcm && format.bits == 0) return "0 bits per sample";
  if (format.encoding == tag_pcm && format.bits > 32 && format.bits != 64)
    return "unsupported sample width of " + std::to_string(format.bits) + " bits";
  if (format.encoding == tag_float && format.bits != 32 && format.bits != 64)
    return "unsupported sample width of " + std::to_string(format.bits) + " bits";
  if (rules.block_codec && format.block_align == 0) return "block size 0";
  if (format.encoding == tag_ima_adpcm && format.samples_per_block == 0) return "0 samples per block";

  format.chunk.assign(b, got >= 18 ? 18 + extension : 16);
  if (got >= 18) {
    const auto mended = static_cast<std::uint16_t>(extension);
    format.chunk[16] = static_cast<char>(order.big ? mended >> 8 : mended & 0xFF);
    format.chunk[17] = static_cast<char>(order.big ? mended & 0xFF : mended >> 8);
  }
  return {};
}

// The bytes a frame takes, for encodings of a fixed frame size; 0 otherwise.
std::uint64_t frame_bytes(const wav_format& format) {
  const std::uint64_t channels = format.channels;
  switch (format.encoding) {
    case tag_pcm:
    case tag_float: return channels * ((format.bits + 7u) / 8u);
    case tag_alaw:
    case tag_ulaw: return channels;
    default: return 0;
  }
}

// The frames that `bytes` of a block codec hold: whole blocks, then the
// whole sample groups of a cut block. Nothing when the decoder counts them
// right itself.
std::optional<std::uint64_t> block_frames(const wav_format& format, std::uint64_t bytes) {
  if (format.block_align == 0) return std::nullopt;
  const std::uint64_t blocks = bytes / format.block_align;
  const std::uint64_t rest = bytes % format.block_align;
  const std::uint64_t channels = format.channels;
  switch (format.encoding) {
    case tag_ima_adpcm: {
      // Each channel's block starts with a 4-byte header holding one sample;
      // then come groups of 4 bytes per channel, 8 samples each.
      const std::uint64_t per_block = format.samples_per_block;
      const std::uint64_t group = 4 * channels;
      const std::uint64_t partial = rest >= group ? 1 + (rest - group) / group * 8 : 0;
      return blocks * per_block + std::min(partial, per_block);
    }
    case tag_gsm610:
      // 65-byte blocks of two 160-sample frames; the first lies in 33 bytes.
      if (format.block_align != 65) return std::nullopt;
      return blocks * 320 + (rest >= 33 ? 160 : 0);
    case tag_nms_adpcm:
      // 160 samples a block; libsndfile decodes a cut block from the bytes of
      // the block before it.
      return blocks * 160;
    default: return std::nullopt;
  }
}

struct chunk_header {
  char id[4];
  std::uint32_t size;
  bool is(std::string_view name) const { return std::string_view(id, 4) == name; }
};

}  // namespace

container_reading read_container(std::uint64_t file_size, const byte_reader& read) {
  bounded_reader in(read, file_size);
  container_reading result;
  const auto refuse = [&](std::string why) {
    result.refusal = std::move(why);
    return result;
  };

  std::uint64_t start = 0;
  if (const std::optional<std::uint64_t> tag = id3v2_size(in, 0)) start = *tag;
  std::array<char, 12> riff{};
  const std::size_t riff_got = in.get(start, riff.data(), riff.size());
  const std::string_view form(riff.data(), riff_got);
  const std::string_view id = form.substr(0, 4);
  const bool rf64 = id == "RF64";
  const bool riff_like = id == "RIFF" || id == "RIFX" || rf64;
  if (!riff_like || (riff_got == 12 && form.substr(8, 4) != "WAVE")) {
    if (start > 0) return refuse("not a WAV file (MPEG data)");
    std::array<char, 12> head{};
    return refuse(other_container(std::string_view(head.data(), in.get(0, head.data(), head.size()))));
  }
  if (riff_got < 12) return refuse("the file ends inside its header");
  const field_order order{id == "RIFX"};

  wav_plan plan;
  plan.big_endian = order.big;
  bool have_format = false;
  bool have_data = false;
  bool data_to_end = false;
  std::uint64_t riff_end = start + 8 + order.at(riff.data() + 4, 4);
  std::optional<std::uint64_t> ds64_data;

  // Reads the chunk header at `offset`; false when the file ends inside it.
  const auto header_at = [&](std::uint64_t offset, chunk_header& header) {
    std::array<char, 8> bytes{};
    if (!in.exactly(offset, bytes)) return false;
    std::memcpy(header.id, bytes.data(), 4);
    header.size = order.at(bytes.data() + 4, 4);
    return true;
  };
  // A chunk header stands at `offset`: a printable id and a body inside the
  // file (a data chunk may claim more than the file holds).
  const auto chunk_at = [&](std::uint64_t offset) {
    chunk_header header{};
    if (!header_at(offset, header) || !printable_id(header.id)) return false;
    return header.is("data") || offset + 8 + header.size <= file_size;
  };
  const auto tag_at = [&](std::uint64_t offset) {
    std::array<char, 3> bytes{};
    if (!in.exactly(offset, bytes)) return false;
    const std::string_view text(bytes.data(), 3);
    return (text == "TAG" && file_size - offset == id3v1_size) || text == "ID3";
  };

  std::uint64_t offset = start + 12;
  while (offset < file_size && !data_to_end) {
    chunk_header header{};
    if (!header_at(offset, header)) {
      if (!have_data) return refuse("the file ends inside its header");
      break;
    }
    // Past the data, only what looks like a chunk is one.
    if (have_data && !chunk_at(offset)) break;
    const std::uint64_t body = offset + 8;
    std::uint64_t size = header.size;
    if (header.is("fmt ") && !have_format) {
      if (std::string why = read_format(in, order, body, header.size, plan.format); !why.empty())
        return refuse(std::move(why));
      have_format = true;
    } else if (rf64 && header.is("ds64") && header.size >= 16) {
      std::array<char, 16> sizes{};
      if (in.exactly(body, sizes)) {
        riff_end = start + 8 + order.at64(sizes.data());
        ds64_data = order.at64(sizes.data() + 8);
      }
    } else if (header.is("data") && !have_data) {
      have_data = true;
      plan.data_offset = body;
      const std::uint64_t available = file_size - std::min(file_size, body);
      std::uint64_t claimed = header.size;
      if (rf64 && header.size == size_unknown && ds64_data) claimed = *ds64_data;
      else if (header.size == size_unknown) claimed = available + 1;
      if (claimed == 0 && available > 0) claimed = available + 1;  // never patched
      if (claimed > available) {
        // The samples run to the end of the file.
        plan.data_bytes = available;
        data_to_end = true;
        break;
      }
      plan.data_bytes = claimed;
      size = claimed;
      const std::uint64_t end = body + claimed;
      // A header written once, early: the data ends where the RIFF size says
      // the file ends, and what follows is neither a chunk nor a tag. A
      // lone pad byte past it is the data's, whatever the RIFF size says.
      if (end == riff_end && end + (claimed & 1) < file_size && !chunk_at(end) && !chunk_at(end + (claimed & 1)) &&
          !tag_at(end) && !tag_at(end + (claimed & 1))) {
        plan.data_bytes = available;
        data_to_end = true;
        break;
      }
    }
    std::uint64_t next = body + size + (size & 1);
    // A pad byte left out: the next chunk starts right after the body.
    if ((size & 1) && next < file_size && !chunk_at(next) && chunk_at(body + size)) next = body + size;
    if (next <= offset) break;  // a size that wraps
    offset = next;
  }
  if (!have_format) return refuse("no format chunk");
  if (!have_data) return refuse("no data chunk");

  const wav_format& format = plan.format;
  plan.wide_pcm = format.encoding == tag_pcm && format.bits == 64;
  if (const std::uint64_t frame = frame_bytes(format); frame > 0) {
    plan.frames = plan.data_bytes / frame;
    plan.data_bytes = *plan.frames * frame;
  } else {
    plan.frames = block_frames(format, plan.data_bytes);
  }
  result.plan = std::move(plan);
  return result;
}

}  // namespace clipcorpus
