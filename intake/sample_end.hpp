#pragma once
/// Where a clip's samples end when its header does not say it right: a
/// size that says "unknown" (never finalised, a pipe's, one past the end),
/// and a stale size with more bytes after it. Bytes are left out only on
/// positive evidence that they are not audio: their structure (tags,
/// chunks, text, padding, a codec's framing) or codes spread as no
/// recording spreads them. Loud noise, a drum hit, clipping and digital
/// silence are audio.

#include <cstdint>

#include "intake/bounded_reader.hpp"
#include "intake/trailing_bytes.hpp"

namespace clipcorpus {

struct sample_end {
  std::uint64_t end = 0;          ///< the samples are [data_offset, end)
  std::uint64_t first_trailer = 0;  ///< where what follows them starts
};

/// Samples whose size is unknown: the bytes from the data's start to
/// `file_size`, less what is recognisably not samples at their end.
sample_end end_of_unknown_size(bounded_reader& in, const sample_layout& layout, std::uint64_t file_size);

/// Samples whose size `declared_end` is stale: the bytes after it, to
/// `file_size`, that continue the recording join it. Returns
/// `declared_end` when none do.
std::uint64_t end_of_stale_size(bounded_reader& in, const sample_layout& layout, std::uint64_t declared_end,
                                std::uint64_t file_size);

}  // namespace clipcorpus
