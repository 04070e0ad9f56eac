/*
 * Builds a run's three relative folders; only the audio folder, under audio_files, depends on the
 * user UUID.
 */
#include "common/types.hpp"

#include "common/platform.hpp"

namespace clipcorpus {

run_paths make_run_paths(const std::string& user_uuid) {
  run_paths paths;
  paths.audio_path = std::filesystem::path("audio_files") / platform::path_from_utf8(user_uuid);
  paths.ljs_path = "filelists";
  paths.wav_path = paths.ljs_path / "wavs";
  return paths;
}

}  // namespace clipcorpus
