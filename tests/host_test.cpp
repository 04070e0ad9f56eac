#include "common/host.hpp"

#include <gtest/gtest.h>

#include "app/run_end.hpp"
#include "common/platform.hpp"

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
      {"Grüße.wav", true, true},
      {"Жанна.wav", true, true},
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
      // Characters Windows keeps out of names; ':' also opens a stream.
      {"1:clip.wav", true, false},
      {"clip.wav:stream", true, false},
      {"a<b.wav", true, false},
      {"a>b.wav", true, false},
      {"say \"hi\".wav", true, false},
      {"why?.wav", true, false},
      {"*.wav", true, false},
      {"tab\there.wav", true, false},
      {"bell\x07.wav", true, false},
      {"esc\x1B.wav", true, false},
      {"del\x7F.wav", true, true},
      // Windows drops a trailing dot or space: the file would be another one.
      {"...", true, false},
      {"clip.", true, false},
      {"clip.wav ", true, false},
      {" clip.wav", true, true},
      {"clip. wav", true, true},
      // Device names, in any case and with any extension.
      {"CON", true, false},
      {"con.wav", true, false},
      {"nul.wav", true, false},
      {"NUL.tar.gz", true, false},
      {"Nul .wav", true, false},
      {"prn", true, false},
      {"aux.WAV", true, false},
      {"COM1", true, false},
      {"com9.txt", true, false},
      {"LPT1.wav", true, false},
      {"lpt0", true, false},
      {"COM\xC2\xB9.wav", true, false},
      {"LPT\xC2\xB3", true, false},
      {"CONIN$", true, false},
      {"conout$.wav", true, false},
      {"nul_clip.wav", true, true},
      {"console.wav", true, true},
      {"COM10.wav", true, true},
      {"COM.wav", true, true},
      {"LPT\xC2\xB4.wav", true, true},
      {"clip.nul", true, true},
      {"xcon.wav", true, true},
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
  EXPECT_EQ(native_path_form(platform::path_from_utf8("audio_files/Jürgen-7/Жанна.wav"), windows_host),
            "audio_files\\Jürgen-7\\Жанна.wav");
}

// How a path is cut into root and components is the build host's; each
// row gives what the program prints on that host.
TEST(NativePathForm, AbsolutePathsKeepTheirRoot) {
  struct row {
    const char* path;
    const char* posix;
    const char* windows;
  };
  const row rows[] = {
      {"/abs/clip.wav", "/abs/clip.wav", "\\abs\\clip.wav"},
      {"C:\\x\\y", "C:\\x\\y", "C:\\x\\y"},
      {"C:/x/y", "C:/x/y", "C:\\x\\y"},
      {"c:rel", "c:rel", "c:rel"},
  };
  for (const row& r : rows)
    EXPECT_EQ(native_path_form(platform::path_from_utf8(r.path)),
              this_host.drive_letters ? r.windows : r.posix)
        << r.path;
}

// The last line of a run that leaves its folders: each host's own command,
// the folder in its native form.
TEST(LeftInPlaceLine, NamesTheHostsCommand) {
  EXPECT_EQ(left_in_place_line("filelists", posix_host),
            "clipcorpus: filelists was left as it is; remove it (rm -r filelists) before the next "
            "run\n");
  EXPECT_EQ(left_in_place_line(std::filesystem::path("out") / "filelists", windows_host),
            "clipcorpus: out\\filelists was left as it is; remove it (rmdir /s /q out\\filelists) "
            "before the next run\n");
}

}  // namespace
}  // namespace clipcorpus
