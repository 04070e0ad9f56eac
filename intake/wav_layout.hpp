#pragma once
/// Where a WAV file's samples lie and how much of them the file holds, read
/// from its chunk headers with every read bounds-checked. libsndfile decodes
/// a block-coded clip (IMA ADPCM, GSM 6.10, NMS ADPCM) whose data is cut inside its
/// last block as a whole block, filling the missing bytes from the block
/// before: the layout says how many frames the bytes that are there hold.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace clipcorpus {

/// Copies up to `size` bytes at `offset` into `out`; returns how many, fewer
/// at the end of the source.
using byte_reader = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t size)>;

struct wav_layout {
  bool header_cut = false;          ///< the file ends inside a chunk header before the samples
  std::uint64_t data_offset = 0;    ///< the first byte of the samples
  std::uint64_t data_present = 0;   ///< bytes of the data chunk that the file holds
  std::uint32_t block_align = 0;
  std::uint32_t samples_per_block = 0;  ///< 0 when the format chunk has none
  std::uint32_t format_tag = 0;     ///< the format chunk's tag; an extensible one's subformat
  bool has_format = false;          ///< a format chunk was read before the data
  std::uint32_t channels = 0;       ///< as the format chunk says
  std::uint32_t frame_rate = 0;     ///< as the format chunk says
};

/// True when the source starts like MPEG audio (an ID3 tag or a frame
/// sync), which no WAV file does: libsndfile would hand it to a decoder that
/// prints its complaints about damaged data on stderr.
bool starts_like_mpeg(const byte_reader& read);

/// True when the format chunk announces MPEG audio, which libsndfile hands
/// to a decoder that prints its complaints about damaged data on stderr.
bool holds_mpeg(const wav_layout& layout);

/// Reads the layout of a RIFF or RF64 WAVE file of `file_size` bytes;
/// nothing when it is not one or its chunks can't be followed to the data.
std::optional<wav_layout> read_wav_layout(const byte_reader& read, std::uint64_t file_size);

/// The frames that the data of a block-coded mono or multi-channel clip
/// holds when its last block is cut: whole blocks, then the whole sample
/// groups of the cut block. Nothing when libsndfile's count needs no cap.
std::optional<sf_count_t> frames_held(const wav_layout& layout, const SF_INFO& info);

}  // namespace clipcorpus
