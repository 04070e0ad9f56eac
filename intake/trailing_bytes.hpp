#pragma once
/// What is recognisably not samples at the end of a file, by its structure:
/// tags (ID3v1, ID3v2, APEv2, Lyrics3), chunks that parse, a second RIFF
/// file, lines of text, and a run of one byte value that does not decode to
/// the encoding's silence. Statistics play no part here; digital silence
/// is kept, as it is in the recording.

#include <cstdint>
#include <string_view>

#include "intake/bounded_reader.hpp"
#include "intake/wav_format.hpp"

namespace clipcorpus {

/// Where a file's samples begin and how they are laid out.
struct sample_layout {
  const wav_format& format;
  field_order order;
  std::uint64_t data_offset = 0;
};

struct trailer_cut {
  std::uint64_t end = 0;  ///< where the samples end once the trailers are left out
  bool structure = false; ///< a tag, a chunk or a line of text was left out
};

/// The end of the samples in [begin, end) once the trailers at their end
/// are left out; never before `begin`.
trailer_cut end_before_trailers(bounded_reader& in, const sample_layout& layout, std::uint64_t begin,
                                std::uint64_t end);

/// Whether the 4 bytes at `id` are an id as writers name chunks: letters,
/// digits, spaces and underscores, not starting with a space. Samples
/// rarely look like that; a real chunk id always does.
bool chunk_like_id(const char* id);

/// Whether `id` names a chunk writers write (LIST, bext, data, ...).
bool known_chunk_id(std::string_view id);

/// Whether writers pad with `value`: zeros, erased flash (0xFF), XMODEM's
/// end of file (0x1A). A run of any other value at the end is the
/// recording's (a coarse 8-bit or A-law code repeats in loud speech).
bool is_padding_value(unsigned char value);

/// How far from silence a sample is whose bytes all hold `value`, at full
/// scale 1; for block codecs, 0 for the zeros of IMA and MS ADPCM's
/// silence and 1 for any other value.
double level_of_repeated_byte(const wav_format& format, unsigned char value);

/// Where the ADPCM blocks that start in [begin, end) stop having headers
/// their codec writes; `end` for other encodings.
std::uint64_t end_of_valid_blocks(bounded_reader& in, const wav_format& format, std::uint64_t data_offset,
                                  std::uint64_t begin, std::uint64_t end);

}  // namespace clipcorpus
