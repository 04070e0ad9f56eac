#pragma once
/// A WAV format chunk as the container walk reads it, and what follows from
/// it for the samples: the bytes of a frame, the frames a run of bytes holds.

#include <cstdint>
#include <optional>
#include <string>

namespace clipcorpus {

/// Format tags the walk tells apart.
enum wav_tag : std::uint16_t {
  tag_pcm = 0x0001,
  tag_ms_adpcm = 0x0002,
  tag_float = 0x0003,
  tag_alaw = 0x0006,
  tag_ulaw = 0x0007,
  tag_ima_adpcm = 0x0011,
  tag_gsm610 = 0x0031,
  tag_nms_adpcm = 0x0038,
  tag_g721 = 0x0040,
  tag_mpeg = 0x0050,
  tag_mpeg_layer3 = 0x0055,
  tag_extensible = 0xFFFE,
};

/// The format chunk as the walk read it.
struct wav_format {
  std::string chunk;                ///< the body handed on: the file's, its extension size mended
  std::uint16_t tag = 0;            ///< as written
  std::uint16_t encoding = 0;       ///< the tag, or an extensible chunk's subformat
  std::uint16_t channels = 0;
  std::uint32_t frame_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint16_t samples_per_block = 0;  ///< block codecs only
  std::uint16_t coefficients = 0;       ///< MS ADPCM only: the predictor pairs it lists
};

/// The bytes of a frame, for encodings of a fixed frame size; 0 otherwise.
std::uint64_t frame_bytes(const wav_format& format);

/// The frames that `bytes` of samples hold, and the silent bytes the view
/// must append for the decoder to reach them (a cut MS ADPCM block).
/// Nothing: the decoder counts right itself.
struct frames_held {
  std::optional<std::uint64_t> frames;
  std::uint64_t fill_bytes = 0;
};
frames_held frames_in(const wav_format& format, std::uint64_t bytes);

/// A µ-law or A-law code's sample (G.711) at full scale 1.
double ulaw_sample(unsigned char code);
double alaw_sample(unsigned char code);

}  // namespace clipcorpus
