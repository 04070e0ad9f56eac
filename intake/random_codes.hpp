#pragma once
/// Bytes whose codes are spread uniformly, as random, compressed or
/// encrypted data is and no recording is, told from a recording's own
/// samples: each sample's most significant byte (its code, for 8-bit and
/// the laws) is counted, and for linear PCM its shape and its correlation
/// from sample to sample are asked too, since loud hiss spreads its codes
/// nearly as widely as random bytes do.

#include <cstdint>
#include <optional>

#include "intake/bounded_reader.hpp"
#include "intake/wav_format.hpp"

namespace clipcorpus {

/// Where each sample's code lies, for encodings of a fixed frame size.
struct code_layout {
  std::uint64_t frame = 0;         ///< bytes of a frame
  std::uint64_t sample_bytes = 0;  ///< bytes of one channel's sample
  std::uint64_t top = 0;           ///< the offset of its most significant byte
  std::uint64_t channels = 0;
  bool linear = false;             ///< the code is a signed linear value (integer PCM)
  bool unsigned_code = false;      ///< 8-bit PCM: the code is offset by 128
  std::uint16_t encoding = 0;      ///< the format's encoding, to read a sample's value
};

/// The layout of a format's codes; nothing for block codecs, whose bytes are
/// compressed and so spread widely in any recording.
std::optional<code_layout> codes_of(const wav_format& format, bool big_endian);

/// Every byte a code of its own: for block codecs, judged on their bytes.
code_layout bytes_as_codes();

/// Whether the frames in [begin, end) are random bytes while the recording's
/// samples before them, from `data_offset` on, are not.
bool random_after_recording(bounded_reader& in, const code_layout& layout, std::uint64_t data_offset,
                            std::uint64_t begin, std::uint64_t end);

/// Where random bytes at the end of [begin, end) start, at a frame's start
/// counted from `data_offset`: the point after which the codes are least
/// likely the recording's own, when what follows it is random and what
/// comes before it is not. `end` when there are none.
std::uint64_t start_of_random_end(bounded_reader& in, const code_layout& layout, std::uint64_t data_offset,
                                  std::uint64_t begin, std::uint64_t end);

}  // namespace clipcorpus
