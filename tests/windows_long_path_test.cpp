// Windows only: a clip whose path is longer than Windows' old limit of 260
// characters (MAX_PATH) is read and written like any other. The program's
// manifest declares long-path awareness, which Windows 10 and later honour
// when long paths are enabled on the machine.

#include <gtest/gtest.h>

#include <string>

#include "tests/run_fixture.hpp"

namespace clipcorpus {
namespace {

using namespace testing;

class WindowsLongPath : public run_fixture {};

TEST_F(WindowsLongPath, ClipsPastTwoHundredSixtyCharactersConvert) {
  const std::string name = std::string(240, 'n') + ".wav";
  const std::size_t longest =
      folder.path().wstring().size() + std::string("\\filelists\\wavs\\").size() + name.size();
  ASSERT_GT(longest, 260u);
  clip(name);
  metadata(name + "|long\n");
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({name}), generating()}));
  EXPECT_EQ(output_tree(), concat({{"ljs_audio_text_test_filelist.txt",
                                    "ljs_audio_text_train_filelist.txt",
                                    "ljs_audio_text_val_filelist.txt", "metadata.csv", "wavs/"},
                                   {"wavs/" + name}}));
  EXPECT_EQ(list_lines("ljs_audio_text_val_filelist.txt"), strings{"filelists/wavs/" + name + "|long"});
}

}  // namespace
}  // namespace clipcorpus
