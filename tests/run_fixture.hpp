#pragma once
// The fixture of the end-to-end tests: a working folder holding one user's
// folder, a metadata file and clips, the built program run in it, and the
// lines and files it leaves.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/host.hpp"
#include "tests/test_support.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus::testing {

using strings = std::vector<std::string>;

inline const std::string user = "4d1c2f";
inline const strings path_lines = {"audio_path: audio_files/4d1c2f", "ljs_path: filelists"};
inline const strings list_names = {"ljs_audio_text_train_filelist.txt",
                                   "ljs_audio_text_val_filelist.txt",
                                   "ljs_audio_text_test_filelist.txt", "metadata.csv"};

/// The last line on standard error of a run that fails once it has made
/// filelists: it stays, and the host's command removes it.
inline const std::string left_line =
    std::string("clipcorpus: filelists was left as it is; remove it (") +
    (this_host.drive_letters ? "rmdir /s /q" : "rm -r") + " filelists) before the next run\n";

/// What ends the message of a clip the run does not take as it is.
inline const std::string refused_clip_step =
    "; convert it to 16-bit PCM WAV (for example with sox or ffmpeg) or remove its line from the "
    "metadata file\n";

inline strings concat(std::initializer_list<strings> parts) {
  strings all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// The progress lines of clips `names` of the user.
inline strings converting(const strings& names) {
  strings lines;
  for (const std::string& name : names) lines.push_back("Converting audio_files/4d1c2f/" + name + "...");
  return lines;
}

/// The first `count` of the four list files' progress lines.
inline strings generating(std::size_t count = 4) {
  strings lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back("Generating " + list_names[i] + "...");
  return lines;
}

class run_fixture : public ::testing::Test {
 protected:
  std::filesystem::path user_folder() const { return folder / ("audio_files/" + user); }
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (const char* reason =
            host_skip_reason(std::string(test->test_suite_name()) + "." + test->name()))
      GTEST_SKIP() << reason;
    std::filesystem::create_directories(user_folder());
  }

  void source(const std::string& name, const std::string& bytes) {
    write_file(user_folder() / name, bytes);
  }
  void clip(const std::string& name,
            const samples::clip_recipe& recipe = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 4410},
            std::uint32_t seed = 7) {
    samples::write_clip(user_folder() / name, recipe, samples::speech_like(recipe.rate, seed));
  }
  void metadata(const std::string& bytes) {
    write_file(user_folder() / (user + "-metadata.txt"), bytes);
  }
  child_result run(const strings& arguments = {user}, const child_options& options = {}) {
    return run_clipcorpus(folder.path(), arguments, options);
  }
  child_result run_with(const child_options& options) { return run({user}, options); }

  strings output_tree() { return tree(folder / "filelists"); }
  std::string output(const std::string& name) { return read_file(folder / ("filelists/" + name)); }
  strings list_lines(const std::string& name) { return lines_of(output(name)); }

  scratch_folder folder;
};

}  // namespace clipcorpus::testing
