#pragma once
/// Converts one clip into the corpus: mono, 16-bit PCM, 22050 frames per
/// second, in a WAV file.

#include <filesystem>

#include <cstdint>
#include <span>
#include <string>

#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

/// Decodes `source`, averages its channels, changes its frame rate and
/// writes the clip under a temporary name beside `target`, where it stands
/// complete until the caller commits it; on failure no partial file stands
/// under `target`'s name. `stop` is asked once a block whether to give up.
/// The road of one clip from the bytes of its source (`size` bytes that
/// `read` reads, through `read_block`; an empty one reads straight) to the
/// bytes of its target in `sink`, its samples worked on in `samples`. A
/// failed read of the source or write of the target is the reason given,
/// whatever failed after it: libsndfile only sees a short count. With
/// `pieces` (the same bytes, readable from several threads), a long clip
/// may be resampled in pieces on the run's idle workers.
void convert_bytes(std::uint64_t size, const read_function& read, std::span<char> read_block,
                   byte_sink& sink, sample_blocks& samples, const std::string& source_label,
                   const std::string& target_label, const stop_request& stop = {},
                   const piece_source* pieces = nullptr);

temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target,
                                         const stop_request& stop = {});

}  // namespace clipcorpus
