#pragma once
/// Converts one clip into the corpus: mono, 16-bit PCM, 22050 frames per
/// second, in a WAV file.

#include <filesystem>

#include "intake/sample_pipeline.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

/// Decodes `source`, averages its channels, changes its frame rate and
/// writes `target`. Returns once `target` is complete; on failure the run
/// ends and no partial file stands under `target`'s name.
void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target);

/// The same up to the last step: the complete clip stands under a temporary
/// name beside `target` until the caller commits it. `stop` is asked once a
/// block whether to give up.
temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target,
                                         const stop_request& stop = {});

}  // namespace clipcorpus
