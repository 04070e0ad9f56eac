#pragma once
/// Converts one clip into the corpus: mono, 16-bit PCM, 22050 frames per
/// second, in a WAV file.

#include <filesystem>

#include "intake/sample_pipeline.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

/// Decodes `source`, averages its channels, changes its frame rate and
/// writes the clip under a temporary name beside `target`, where it stands
/// complete until the caller commits it; on failure no partial file stands
/// under `target`'s name. `stop` is asked once a block whether to give up.
temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target,
                                         const stop_request& stop = {});

}  // namespace clipcorpus
