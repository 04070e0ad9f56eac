#pragma once
/// The WAV container of a source, read by the program: the chunk walk that
/// finds the format chunk and the samples, with every read bounds-checked,
/// and the decision whether the clip is one the corpus takes and how many
/// frames it holds. A pure function of the file's size and its bytes, so
/// that it can be fuzzed on its own. What it mends (sizes a recorder never
/// patched, a missing pad byte, a format chunk after the data, empty
/// metadata chunks, an ID3v2 tag in front) it mends silently; what it
/// refuses it names in one short phrase.

#include <cstdint>
#include <optional>
#include <string>

#include "intake/bounded_reader.hpp"
#include "intake/wav_format.hpp"

namespace clipcorpus {

inline constexpr int lowest_source_rate = 1000;
inline constexpr int highest_source_rate = 768000;

/// What the walk mended, where a reader that takes the file as written
/// (libsndfile's own parser) reads another clip or none: a bit each.
enum wav_mend : std::uint32_t {
  mend_id3v2_prefix = 1u << 0,       ///< an ID3v2 tag in front of the RIFF header skipped
  mend_format_extension = 1u << 1,   ///< the format extension's size set to what the chunk holds
  mend_missing_pad = 1u << 2,        ///< a chunk's pad byte left out by its writer
  mend_format_after_data = 1u << 3,  ///< the format chunk stands after the data
  mend_metadata_skipped = 1u << 4,   ///< a chunk before the data, empty, cut short, unnamed or a second format
  mend_data_to_end = 1u << 5,        ///< data size 0 of a header never finalised: the samples run to the end
  mend_tail_taken = 1u << 6,         ///< samples past a stale data size taken
  mend_empty_data_skipped = 1u << 7, ///< an empty data chunk before the real one
  mend_short_block = 1u << 8,        ///< the whole samples of a block codec's cut last block kept
  mend_wide_pcm = 1u << 9,           ///< 64-bit integer PCM narrowed to 32 bits
  mend_ds64_size = 1u << 10,         ///< RF64: ds64's data size preferred; or ds64 out of place, cut, missing
  mend_trailer_left_out = 1u << 11,  ///< samples that run to the end stop before its tags and padding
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
};

/// A plan, or why the source is not a clip the corpus takes.
struct container_reading {
  std::optional<wav_plan> plan;
  std::string refusal;
};

/// Walks the container of a source of `file_size` bytes. Exceptions of
/// `read` pass through.
container_reading read_container(std::uint64_t file_size, const byte_reader& read);

/// The names of the mends in `mends`, comma-separated, for messages.
std::string mend_names(std::uint32_t mends);

}  // namespace clipcorpus
