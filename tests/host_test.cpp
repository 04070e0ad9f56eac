#include "common/host.hpp"

#include <gtest/gtest.h>

namespace clipcorpus {
namespace {

TEST(IsBareFileName, BothHosts) {
  struct row {
    const char* name;
    bool posix;
    bool windows;
  };
  const row rows[] = {
      {"clip_01.wav", true, true},
      {"clip 01.WAV", true, true},
      {"..clip.wav", true, true},
      {"...", true, true},
      {"Grüße.wav", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"../clip_01.wav", false, false},
      {"sub/clip_01.wav", false, false},
      {"/etc/passwd", false, false},
      {"clip/", false, false},
      {"sub\\clip_01.wav", true, false},
      {"\\clip.wav", true, false},
      {"C:clip.wav", true, false},
      {"c:", true, false},
      {"1:clip.wav", true, true},
      {"clip:1.wav", true, true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(is_bare_file_name(r.name, posix_host), r.posix) << "'" << r.name << "'";
    EXPECT_EQ(is_bare_file_name(r.name, windows_host), r.windows) << "'" << r.name << "'";
  }
}

TEST(NativePathForm, SeparatorOfEachHost) {
  const std::filesystem::path path = std::filesystem::path("audio_files") / "4d1c2f";
  EXPECT_EQ(native_path_form(path, posix_host), "audio_files/4d1c2f");
  EXPECT_EQ(native_path_form(path, windows_host), "audio_files\\4d1c2f");
  EXPECT_EQ(native_path_form("filelists", windows_host), "filelists");
  EXPECT_EQ(native_path_form("./filelists/wavs/a.wav", windows_host), "filelists\\wavs\\a.wav");
  EXPECT_EQ(native_path_form("/abs/clip.wav", posix_host), "/abs/clip.wav");
}

}  // namespace
}  // namespace clipcorpus
