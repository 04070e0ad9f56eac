#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "intake/sample_pipeline.hpp"

namespace clipcorpus {
namespace {

TEST(ToPcm16, RoundsToNearestEvenAndSaturates) {
  const float step = 1.0f / 32768.0f;
  struct row {
    float sample;
    short expected;
  };
  const row rows[] = {
      {0.0f, 0},
      {step, 1},
      {-step, -1},
      {0.5f * step, 0},  // ties go to even
      {1.5f * step, 2},
      {2.5f * step, 2},
      {-2.5f * step, -2},
      {0.49f * step, 0},
      {0.51f * step, 1},
      {1.0f - step, 32767},
      {1.0f, 32767},
      {1.0001f, 32767},
      {8.0f, 32767},
      {-1.0f, -32768},
      {-1.5f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::max(), 32767},
  };
  // Run the whole table as one buffer too, so the vector path is covered.
  std::vector<float> samples;
  for (const row& r : rows) samples.push_back(r.sample);
  std::vector<short> pcm(samples.size());
  to_pcm16(samples.data(), pcm.data(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(pcm[i], rows[i].expected) << "sample " << samples[i];
}

TEST(ToPcm16, SixteenBitValuesPassUnchanged) {
  std::vector<float> samples;
  for (int value = -32768; value <= 32767; ++value)
    samples.push_back(static_cast<float>(value) / 32768.0f);
  std::vector<short> pcm(samples.size());
  to_pcm16(samples.data(), pcm.data(), samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i)
    ASSERT_EQ(pcm[i], static_cast<int>(i) - 32768);
}

TEST(AverageChannels, MeanOfEachFrame) {
  const float stereo[] = {1.0f, 0.0f, 0.5f, -0.5f, -1.0f, -1.0f};
  float mono[3];
  average_channels(stereo, 3, 2, mono);
  EXPECT_EQ(mono[0], 0.5f);
  EXPECT_EQ(mono[1], 0.0f);
  EXPECT_EQ(mono[2], -1.0f);
  const float six[] = {0.6f, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  average_channels(six, 2, 6, mono);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_FLOAT_EQ(mono[1], 1.0f);
}

}  // namespace
}  // namespace clipcorpus
