#pragma once
/// Decides whether a source is a clip the corpus takes, and opens it for
/// decoding: the program walks the container (intake/wav_container), and
/// libsndfile decodes the samples from the canonical view of the clip
/// (intake/wav_view), capped to the frames the file's bytes hold.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "intake/sndfile_handle.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/wav_container.hpp"

namespace clipcorpus {

/// A source opened for decoding; `info.frames` is the number of frames to
/// decode.
struct accepted_source {
  std::unique_ptr<byte_source> bytes;  ///< what `file` reads: the canonical view; outlives it
  sndfile_handle file;
  SF_INFO info{};
};

/// Walks the container of a source of `size` bytes that `read` reads, and
/// opens its canonical view through libsndfile into `accepted`, the view
/// read through `read_block` (lent; it must outlive `accepted`); fails with
/// "cannot decode clip <label>: <why>". A failed read of the walk passes
/// through; one of libsndfile's stays kept in `accepted.bytes`.
void accept_source(std::uint64_t size, const read_function& read, std::span<char> read_block,
                   const std::string& source_label, accepted_source& accepted);

}  // namespace clipcorpus
