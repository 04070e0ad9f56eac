/*
 * Checks the corpus list helpers against fixed expectations: the training share of a split, the
 * stem taken from a clip name, the list and CSV lines written with each host's line ending,
 * refusal to overwrite an existing file, and that the shuffle gives an even permutation. Files are
 * written into a scratch folder and read back whole.
 */
#include "corpus/corpus_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::read_file;
using testing::scratch_folder;

// Each row pairs a clip count with the expected training count, which follows floor(95 * n / 100):
// 21 gives 1995 / 100, so 19, and 2 gives 190 / 100, so 1.
TEST(SplitCount, Table) {
  const std::pair<std::size_t, std::size_t> rows[] = {
      {0, 0},   {1, 0},   {2, 1},   {19, 18}, {20, 19},   {21, 19},
      {40, 38}, {59, 56}, {100, 95}, {101, 95}, {1000, 950},
  };
  for (const auto& [n, training] : rows) EXPECT_EQ(split_count(n), training) << n;
  // Large counts must not overflow 95 * n.
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // floor(95 * (2^64 - 1) / 100), worked out with exact arithmetic.
  if constexpr (sizeof(std::size_t) == 8) {
    EXPECT_EQ(split_count(huge), 17524406870024074034u);
  }
  // This holds for any width of size_t, while the exact value above is checked only when size_t is
  // 64 bits.
  EXPECT_LT(split_count(huge), huge);
}

// Exactly four code points come off the end, whatever they are, so "take1.flac" keeps its dot. A
// name of four or fewer code points gives an empty stem, and the two-byte ü and ä each count as
// one.
TEST(StemOf, LastFourCodePoints) {
  EXPECT_EQ(stem_of("clip_01.wav"), "clip_01");
  EXPECT_EQ(stem_of("clip_02.WAV"), "clip_02");
  EXPECT_EQ(stem_of("take1.flac"), "take1.");
  EXPECT_EQ(stem_of("a.wa"), "");
  EXPECT_EQ(stem_of("abc"), "");
  EXPECT_EQ(stem_of("Grüße.wav"), "Grüße");
  EXPECT_EQ(stem_of("clip.wäv"), "clip");
}

TEST(WriteFilelist, LinesWithHostTerminator) {
  scratch_folder folder;
  // An empty text still gives a line that ends in "|", and non-ASCII names and texts are written
  // unchanged.
  const audio_item items[] = {{"clip_01.wav", "Hello there"}, {"x.wav", ""}, {"ü.wav", "Grüße"}};
  write_filelist(folder / "posix.txt", items, posix_host);
  write_filelist(folder / "windows.txt", items, windows_host);
  EXPECT_EQ(read_file(folder / "posix.txt"),
            "filelists/wavs/clip_01.wav|Hello there\nfilelists/wavs/x.wav|\n"
            "filelists/wavs/ü.wav|Grüße\n");
  EXPECT_EQ(read_file(folder / "windows.txt"),
            "filelists/wavs/clip_01.wav|Hello there\r\nfilelists/wavs/x.wav|\r\n"
            "filelists/wavs/ü.wav|Grüße\r\n");
}

TEST(WriteMetadataCsv, StemsAndTexts) {
  scratch_folder folder;
  const audio_item items[] = {{"clip_01.wav", "Hello there"}, {"a.wa", "short"}};
  write_metadata_csv(folder / "m.csv", items, posix_host);
  write_metadata_csv(folder / "w.csv", items, windows_host);
  EXPECT_EQ(read_file(folder / "m.csv"), "clip_01|Hello there\n|short\n");
  EXPECT_EQ(read_file(folder / "w.csv"), "clip_01|Hello there\r\n|short\r\n");
}

// The call must throw before it touches the file, so the old contents survive.
TEST(WriteFilelist, RefusesAnExistingFile) {
  scratch_folder folder;
  testing::write_file(folder / "taken.txt", "keep");
  EXPECT_ANY_THROW(write_filelist(folder / "taken.txt", {}, posix_host));
  EXPECT_EQ(read_file(folder / "taken.txt"), "keep");
}

TEST(ShuffleAudioData, IsAPermutationThatVaries) {
  audio_data original;
  for (int i = 0; i < 50; ++i) original.push_back({std::to_string(i) + ".wav", "t"});
  std::set<std::vector<std::string>> orders;
  // After each run the shuffled names must sort to the same list as the originals, so nothing is
  // lost or duplicated. Each run's order is also recorded, so distinct orders can be counted.
  for (int run = 0; run < 20; ++run) {
    audio_data shuffled = original;
    shuffle_audio_data(shuffled);
    std::vector<std::string> names;
    for (const auto& item : shuffled) names.push_back(item.original_wav_filename);
    orders.insert(names);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& item : original) expected.push_back(item.original_wav_filename);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
  // 20 draws from 50! orders: a repeat would mean a broken generator.
  EXPECT_EQ(orders.size(), 20u);
}

TEST(ShuffleAudioData, EveryPositionIsReachedEvenly) {
  // Each of 4 items lands in each of 4 places about a quarter of the time.
  constexpr int draws = 2000;
  int counts[4][4] = {};
  for (int draw = 0; draw < draws; ++draw) {
    audio_data items = {{"0", ""}, {"1", ""}, {"2", ""}, {"3", ""}};
    shuffle_audio_data(items);
    for (int place = 0; place < 4; ++place)
      ++counts[items[static_cast<std::size_t>(place)].original_wav_filename[0] - '0'][place];
  }
  for (auto& row : counts)
    for (int count : row) {
      // With 2000 draws, each cell expects 500, and the band from 390 to 610 allows for random
      // spread.
      EXPECT_GT(count, draws / 4 - 110);
      EXPECT_LT(count, draws / 4 + 110);
    }
}

}  // namespace
}  // namespace clipcorpus
