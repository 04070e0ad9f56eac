#include "intake/conversion_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.hpp"
#include "tests/test_support.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;
using testing::tree;

// A long list on more workers than clips in flight: a slow clip ahead of fast
// ones, a duplicate, and (optionally) a bad clip in the middle.
class ConversionQueue : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder / "in");
    std::filesystem::create_directories(folder / "out");
    samples::write_clip(folder / "in/slow.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 6, 96000 * 4},
                        samples::speech_like(96000, 1));
    for (int i = 0; i < 12; ++i)
      samples::write_clip(folder / ("in/fast" + std::to_string(i) + ".wav"),
                          {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 200},
                          samples::speech_like(22050, 2));
    testing::write_file(folder / "in/bad.wav", "not audio at all");
  }

  // Runs the queue over `names`; checks at every announcement that the
  // targets of all earlier items stand under their names and no later one does.
  std::vector<std::string> run(const std::vector<std::string>& names, audio_data& collected) {
    std::vector<std::string> announced;
    conversion_queue queue(
        GetParam(),
        [&](const std::filesystem::path& source) {
          const std::size_t index = announced.size();
          announced.push_back(source.filename().string());
          EXPECT_EQ(collected.size(), index);
          const auto earlier_end = names.begin() + static_cast<long>(index);
          for (auto earlier = names.begin(); earlier != earlier_end; ++earlier)
            EXPECT_TRUE(std::filesystem::exists(folder / ("out/" + *earlier))) << *earlier;
          for (auto later = earlier_end; later != names.end(); ++later) {
            const bool seen_before = std::find(names.begin(), earlier_end, *later) != earlier_end;
            if (!seen_before) {
              EXPECT_FALSE(std::filesystem::exists(folder / ("out/" + *later)))
                  << *later << " stands before its line";
            }
          }
        },
        collected);
    for (const std::string& name : names)
      queue.submit({name, "text of " + name}, folder / ("in/" + name), folder / ("out/" + name));
    queue.finish();
    return announced;
  }

  std::vector<std::string> list() const {
    std::vector<std::string> names = {"slow.wav"};
    for (int i = 0; i < 12; ++i) names.push_back("fast" + std::to_string(i) + ".wav");
    names.push_back("fast3.wav");  // a duplicate
    return names;
  }

  scratch_folder folder;
};

TEST_P(ConversionQueue, CommitsInMetadataOrder) {
  const std::vector<std::string> names = list();
  audio_data collected;
  EXPECT_EQ(run(names, collected), names);
  ASSERT_EQ(collected.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(collected[i].original_wav_filename, names[i]);
  std::vector<std::string> expected_tree;
  for (const auto& name : names) expected_tree.push_back(name);
  std::sort(expected_tree.begin(), expected_tree.end());
  expected_tree.erase(std::unique(expected_tree.begin(), expected_tree.end()), expected_tree.end());
  EXPECT_EQ(tree(folder / "out"), expected_tree);
}

TEST_P(ConversionQueue, FailureInTheMiddleStopsEverythingAfterIt) {
  std::vector<std::string> names = list();
  names.insert(names.begin() + 5, "bad.wav");
  audio_data collected;
  std::vector<std::string> announced;
  try {
    announced = run(names, collected);
    FAIL() << "no failure";
  } catch (const run_failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("bad.wav"), std::string::npos) << failure.what();
  }
  ASSERT_EQ(collected.size(), 5u);
  // Only the five clips before the bad one stand, and no temporary is left.
  std::vector<std::string> expected(names.begin(), names.begin() + 5);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(folder / "out"), expected);
}

INSTANTIATE_TEST_SUITE_P(Workers, ConversionQueue, ::testing::Values(1u, 2u, 4u, 8u));

}  // namespace
}  // namespace clipcorpus
