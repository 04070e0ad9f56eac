#include "intake/wav_format.hpp"

namespace clipcorpus {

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

frames_held frames_in(const wav_format& format, std::uint64_t bytes) {
  if (const std::uint64_t frame = frame_bytes(format); frame > 0) return {bytes / frame, 0};
  if (format.block_align == 0) return {};
  const std::uint64_t blocks = bytes / format.block_align;
  const std::uint64_t rest = bytes % format.block_align;
  const std::uint64_t channels = format.channels;
  const std::uint64_t per_block = format.samples_per_block;
  switch (format.encoding) {
    case tag_ima_adpcm: {
      // Each channel's block starts with a 4-byte header holding one sample;
      // then come groups of 4 bytes per channel, 8 samples each.
      const std::uint64_t group = 4 * channels;
      const std::uint64_t partial = rest >= group ? 1 + (rest - group) / group * 8 : 0;
      return {blocks * per_block + std::min(partial, per_block), 0};
    }
    case tag_ms_adpcm: {
      // Each channel's block starts with a 7-byte header holding two
      // samples; then come 4-bit samples, the channels interleaved.
      // libsndfile decodes whole blocks only: a cut one is completed with
      // silence that the frame count leaves out again.
      const std::uint64_t header = 7 * channels;
      if (rest < header) return {blocks * per_block, 0};
      const std::uint64_t partial = std::min(per_block, 2 + (rest - header) * 2 / channels);
      return {blocks * per_block + partial, format.block_align - rest};
    }
    case tag_gsm610:
      // 65-byte blocks of two 160-sample frames; the first lies in 33 bytes.
      if (format.block_align != 65) return {};
      return {blocks * 320 + (rest >= 33 ? 160 : 0), 0};
    case tag_g721:
      // Two 4-bit samples a byte; libsndfile decodes a cut block whole,
      // from bytes the file does not hold.
      return {bytes * 2 / channels, 0};
    case tag_nms_adpcm: {
      // 160 samples in blocks of 42, 62 or 82 bytes for 2, 3 or 4 bits,
      // whatever the format chunk says; libsndfile decodes a cut block from
      // the bytes of the block before it.
      const std::uint64_t nms_block = 2 + 160 * std::uint64_t{format.bits} / 8;
      return {bytes / nms_block * 160, 0};
    }
    default: return {};
  }
}

double ulaw_sample(unsigned char code) {
  const unsigned inverted = ~code & 0xFFu;
  const int magnitude = ((static_cast<int>(inverted & 0x0F) << 3) + 0x84) << ((inverted & 0x70) >> 4);
  return ((inverted & 0x80) ? 0x84 - magnitude : magnitude - 0x84) / 32768.0;
}

double alaw_sample(unsigned char code) {
  const unsigned toggled = code ^ 0x55u;
  const unsigned segment = (toggled & 0x70) >> 4;
  int magnitude = static_cast<int>(toggled & 0x0F) << 4;
  magnitude = segment == 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
  return ((toggled & 0x80) ? magnitude : -magnitude) / 32768.0;
}

}  // namespace clipcorpus
