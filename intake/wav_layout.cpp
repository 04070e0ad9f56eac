#include "intake/wav_layout.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace clipcorpus {

namespace {

constexpr std::uint32_t rf64_size_in_ds64 = 0xFFFFFFFFu;

template <std::size_t N>
bool read_exactly(const byte_reader& read, std::uint64_t offset, std::array<char, N>& out) {
  return read(offset, out.data(), N) == N;
}

std::uint32_t le(const char* bytes, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t le64(const char* bytes) {
  return le(bytes, 4) | (std::uint64_t{le(bytes + 4, 4)} << 32);
}

}  // namespace

std::optional<wav_layout> read_wav_layout(const byte_reader& read, std::uint64_t file_size) {
  std::array<char, 12> riff{};
  if (!read_exactly(read, 0, riff)) return std::nullopt;
  const std::string_view id(riff.data(), 4);
  const bool rf64 = id == "RF64";
  if ((id != "RIFF" && !rf64) || std::string_view(riff.data() + 8, 4) != "WAVE")
    return std::nullopt;

  wav_layout layout;
  std::optional<std::uint64_t> ds64_data_size;
  std::uint64_t offset = 12;
  // Every chunk takes at least 8 bytes, so the walk ends within the file.
  for (;;) {
    if (offset >= file_size) return std::nullopt;
    std::array<char, 8> header{};
    if (!read_exactly(read, offset, header)) {
      layout.header_cut = true;
      return layout;
    }
    const std::string_view chunk_id(header.data(), 4);
    const std::uint32_t size = le(header.data() + 4, 4);
    const std::uint64_t body = offset + 8;
    if (chunk_id == "fmt ") {
      std::array<char, 26> fmt{};
      const std::size_t got = read(body, fmt.data(), std::min<std::size_t>(fmt.size(), size));
      layout.has_format = got >= 8;
      if (got >= 2) layout.format_tag = le(fmt.data(), 2);
      if (got >= 4) layout.channels = le(fmt.data() + 2, 2);
      if (got >= 8) layout.frame_rate = le(fmt.data() + 4, 4);
      if (got >= 14) layout.block_align = le(fmt.data() + 12, 2);
      if (got >= 20) layout.samples_per_block = le(fmt.data() + 18, 2);
      // WAVE_FORMAT_EXTENSIBLE: the subformat GUID starts with the tag.
      if (layout.format_tag == 0xFFFE && got >= 26) layout.format_tag = le(fmt.data() + 24, 2);
    } else if (rf64 && chunk_id == "ds64") {
      std::array<char, 16> sizes{};
      if (size >= 16 && read_exactly(read, body, sizes)) ds64_data_size = le64(sizes.data() + 8);
    } else if (chunk_id == "data") {
      std::uint64_t claimed = size;
      if (rf64 && size == rf64_size_in_ds64 && ds64_data_size) claimed = *ds64_data_size;
      layout.data_offset = body;
      const std::uint64_t available = file_size > body ? file_size - body : 0;
      // A recorder that never came back to the header may leave 0 there.
      layout.data_present = claimed == 0 ? available : std::min(claimed, available);
      return layout;
    }
    offset = body + size + (size & 1u);
  }
}

bool starts_like_mpeg(const byte_reader& read) {
  std::array<char, 3> start{};
  if (!read_exactly(read, 0, start)) return false;
  const auto first = static_cast<unsigned char>(start[0]);
  const auto second = static_cast<unsigned char>(start[1]);
  return std::string_view(start.data(), 3) == "ID3" || (first == 0xFF && (second & 0xE0) == 0xE0);
}

bool holds_mpeg(const wav_layout& layout) {
  return layout.format_tag == 0x0050 || layout.format_tag == 0x0055;
}

std::optional<sf_count_t> frames_held(const wav_layout& layout, const SF_INFO& info) {
  if (info.channels < 1 || layout.block_align == 0) return std::nullopt;
  const std::uint64_t blocks = layout.data_present / layout.block_align;
  const std::uint64_t rest = layout.data_present % layout.block_align;
  const auto channels = static_cast<std::uint64_t>(info.channels);
  std::uint64_t frames = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_IMA_ADPCM: {
      // Each channel's block starts with a 4-byte header holding one sample;
      // then come groups of 4 bytes per channel, 8 samples each.
      const std::uint64_t per_block = layout.samples_per_block;
      const std::uint64_t group = 4 * channels;
      const std::uint64_t partial = rest >= group ? 1 + (rest - group) / group * 8 : 0;
      frames = blocks * per_block + std::min(partial, per_block);
      break;
    }
    case SF_FORMAT_GSM610: {
      // 65-byte blocks of two 160-sample frames; the first lies in 33 bytes.
      if (layout.block_align != 65) return std::nullopt;
      frames = blocks * 320 + (rest >= 33 ? 160 : 0);
      break;
    }
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
      // 160 samples a block; libsndfile 1.2.2 decodes a cut block from the
      // bytes of the block before it (and writes past its block buffer).
      frames = blocks * 160;
      break;
    default:
      return std::nullopt;
  }
  return static_cast<sf_count_t>(std::min<std::uint64_t>(frames, INT64_MAX));
}

}  // namespace clipcorpus
