#pragma once
/// The canonical view of a clip, which is what libsndfile opens: a header
/// the program writes (RIFF, or RF64 when the samples need it; the clip's
/// format chunk as the walk mended it; a data chunk of the true size)
/// followed by the file's own sample bytes, read in place. No metadata chunk
/// of the file reaches libsndfile's parser. 64-bit integer samples, which
/// libsndfile has no decoder for, are narrowed to their upper 32 bits on the
/// way, so that libsndfile decodes 32-bit PCM scaled to the same full scale.

#include <cstdint>
#include <string>

#include "intake/sndfile_io.hpp"
#include "intake/wav_container.hpp"

namespace clipcorpus {

/// The header of the view of `plan`.
std::string canonical_header(const wav_plan& plan);

/// The bytes of samples the view holds after its header.
std::uint64_t view_data_bytes(const wav_plan& plan);

/// A byte source over the view; `read` reads the file.
byte_source canonical_view(const wav_plan& plan, const read_function& read);

}  // namespace clipcorpus
