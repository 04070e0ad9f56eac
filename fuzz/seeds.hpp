#pragma once
// Inputs of the project's own making for the fuzz targets and the tests:
// valid WAV clips of every encoding, the same with their headers cut,
// stretched and corrupted, and metadata files. Also the few byte-level
// helpers that edit a WAV header in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus::fuzz {

struct named_input {
  std::string name;   ///< a file name for the seed corpus, e.g. "pcm16-44100-2-cut-20"
  std::string bytes;
};

/// The offset of the first RIFF chunk with the 4-byte `id` ("fmt ", "data"),
/// walking the chunks after the 12-byte RIFF/WAVE header; nothing when absent.
std::optional<std::size_t> find_chunk(std::string_view wav, std::string_view id);

/// Writes `value` little-endian in `width` bytes (1 to 4) at `offset`.
void put_le(std::string& bytes, std::size_t offset, int width, std::uint32_t value);

/// A field of the 'fmt ' chunk, by its offset inside the chunk's body.
enum fmt_field : std::size_t {
  fmt_format_tag = 0,        // 2 bytes
  fmt_channels = 2,          // 2 bytes
  fmt_frame_rate = 4,        // 4 bytes
  fmt_byte_rate = 8,         // 4 bytes
  fmt_block_align = 12,      // 2 bytes
  fmt_bits = 14,             // 2 bytes
  fmt_samples_per_block = 18 // 2 bytes, ADPCM only
};

/// `wav` with one 'fmt ' field set; `wav` unchanged when it has no 'fmt ' chunk.
std::string with_fmt_field(std::string wav, fmt_field field, std::uint32_t value);

/// `wav` with `count` empty JUNK chunks before its first chunk.
std::string with_empty_chunks_first(std::string wav, std::size_t count);

/// `wav` whose 'data' chunk claims `size` bytes, whatever it holds.
std::string with_data_size(std::string wav, std::uint32_t size);

/// Valid clips of every WAV encoding, then each of them cut, stretched,
/// corrupted, and with bytes after and around its samples (padding, tags,
/// a stray chunk, a stale header, an empty data chunk); each under 16 KiB.
std::vector<named_input> clip_seeds();

/// The valid clips alone: every one must convert.
std::vector<named_input> valid_clip_seeds();

/// Metadata inputs in the metadata fuzz target's form (two bytes that pick
/// the feeding block sizes, then the file's bytes).
std::vector<named_input> metadata_seeds();

}  // namespace clipcorpus::fuzz
