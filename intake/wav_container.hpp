#pragma once
/// The WAV container of a source, read by the program: the chunk walk that
/// finds the format chunk and the samples, with every read bounds-checked,
/// and the decision whether the clip is one the corpus takes and how many
/// frames it holds. A pure function of the file's size and its bytes, so
/// that it can be fuzzed on its own. What it mends (sizes a recorder never
/// patched, a missing pad byte, a format chunk after the data, empty
/// metadata chunks, an ID3v2 tag in front) it mends silently; what it
/// refuses it names in one short phrase.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace clipcorpus {

/// Copies up to `size` bytes at `offset` into `out`; returns how many, fewer
/// only at the end of the source. May throw on a failed read.
using byte_reader = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t size)>;

inline constexpr int lowest_source_rate = 1000;
inline constexpr int highest_source_rate = 768000;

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

/// What the walk mended, where a reader that takes the file as written
/// (libsndfile's own parser) reads another clip or none: a bit each.
enum wav_mend : std::uint32_t {
  mend_id3v2_prefix = 1u << 0,       ///< an ID3v2 tag in front of the RIFF header skipped
  mend_format_extension = 1u << 1,   ///< the format extension's size set to what the chunk holds
  mend_missing_pad = 1u << 2,        ///< a chunk's pad byte left out by its writer
  mend_format_after_data = 1u << 3,  ///< the format chunk stands after the data
  mend_metadata_skipped = 1u << 4,   ///< a chunk before the data, empty, cut short, unnamed or a second format
  mend_data_to_end = 1u << 5,        ///< data size 0 of a header never finalised: the bytes after it judged as a tail
  mend_tail_taken = 1u << 6,         ///< samples past a stale data size taken (see the tail rule)
  mend_empty_data_skipped = 1u << 7, ///< an empty data chunk before the real one
  mend_short_block = 1u << 8,        ///< the whole samples of a block codec's cut last block kept
  mend_wide_pcm = 1u << 9,           ///< 64-bit integer PCM narrowed to 32 bits
  mend_ds64_size = 1u << 10,         ///< RF64: ds64's data size preferred; or ds64 out of place, cut, missing
  mend_trailer_left_out = 1u << 11,  ///< samples that run to the end stop before its tags and padding
};

/// Bytes past the data that may continue the recording: a data size that a
/// recorder never patched after its first block. The walk does not take
/// them; the caller judges whether they continue the recording, decoded.
/// Tags and padding at the file's end are already left out.
struct wav_tail {
  std::uint64_t offset = 0;  ///< right after the data's last byte
  std::uint64_t bytes = 0;
};

/// What the decoder is handed: the format and where the samples lie.
struct wav_plan {
  bool big_endian = false;          ///< a RIFX file: fields and samples big-endian
  wav_format format;
  std::uint64_t data_offset = 0;    ///< the file offset of the first sample byte
  std::uint64_t data_bytes = 0;     ///< the sample bytes to decode
  /// The frames those bytes hold, where the walk knows better than the
  /// decoder (whole frames of PCM; whole blocks and sample groups of a cut
  /// block of IMA ADPCM, GSM 6.10 and NMS ADPCM). Nothing: the decoder counts.
  std::optional<std::uint64_t> frames;
  bool wide_pcm = false;            ///< 64-bit integer PCM, narrowed by the program
  /// Silent bytes the view appends to complete a cut last block, so that
  /// the decoder reads it; `frames` counts none of its samples.
  std::uint64_t fill_bytes = 0;
  std::uint32_t mends = 0;          ///< wav_mend bits
  std::optional<wav_tail> tail;
};

/// A plan, or why the source is not a clip the corpus takes.
struct container_reading {
  std::optional<wav_plan> plan;
  std::string refusal;
};

/// Walks the container of a source of `file_size` bytes. Exceptions of
/// `read` pass through.
container_reading read_container(std::uint64_t file_size, const byte_reader& read);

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

/// The names of the mends in `mends`, comma-separated, for messages.
std::string mend_names(std::uint32_t mends);

}  // namespace clipcorpus
