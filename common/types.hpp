#pragma once
/// Shared records of a run: the accepted items and the fixed folder paths.

#include <filesystem>
#include <string>
#include <vector>

namespace clipcorpus {

/// One accepted line of the metadata file.
struct audio_item {
  std::string original_wav_filename;  ///< a single path component, as written
  std::string text;                   ///< the transcript, as written; may be empty
};

/// Accepted items; metadata order until the corpus lists shuffle them.
using audio_data = std::vector<audio_item>;

/// The three working folders, all relative to the working folder.
struct run_paths {
  std::filesystem::path audio_path;  ///< audio_files/<USER_UUID>
  std::filesystem::path ljs_path;    ///< filelists
  std::filesystem::path wav_path;    ///< filelists/wavs
};

run_paths make_run_paths(const std::string& user_uuid);

}  // namespace clipcorpus
