#pragma once
/// Bytes past a stale data size, decoded and judged: the frames of the
/// walk's tail that continue the recording join the plan's samples.

#include <span>

#include "intake/sndfile_io.hpp"
#include "intake/wav_container.hpp"

namespace clipcorpus {

/// Decodes the last frames of `plan`'s samples and its tail after them
/// through libsndfile, and extends the plan by the tail's frames that
/// continue the recording (intake/recording_tail); without a tail, or when
/// none continue it, the plan stays as it is. Reads through `read_block`
/// (lent, may be empty). A failed read of `read` passes through.
void take_continuing_tail(wav_plan& plan, const read_function& read, std::span<char> read_block);

}  // namespace clipcorpus
