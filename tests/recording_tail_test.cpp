// The rule for bytes past a stale data size, on decoded samples: what a
// recording's continuation sounds like, and what padding and random bytes
// sound like.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intake/recording_tail.hpp"

namespace clipcorpus {
namespace {

using shape = std::function<float(std::size_t)>;

std::vector<float> made(std::size_t count, const shape& sample, std::size_t from = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = sample(from + i);
  return samples;
}

float tone(std::size_t i) { return 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))); }

float noise(std::size_t i) {
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(ContinuingFrames, TakesWhatSoundsLikeTheRecordingAndNothingElse) {
  const std::vector<float> recording = made(2048, tone);
  const auto after = [](std::size_t count, const shape& s) { return made(count, s, 2048); };
  const auto quiet_noise = [](std::size_t i) { return 0.003f * noise(i); };
  struct row {
    const char* name;
    std::vector<float> tail;
    std::size_t taken;
  };
  const std::vector<row> rows = {
      {"the tone going on", after(5000, tone), 5000},
      {"the tone, then a pause of quiet noise", joined(after(2048, tone), made(1536, quiet_noise)), 3584},
      {"full-scale noise", made(3000, noise), 0},
      {"the tone, then full-scale noise", joined(after(2048, tone), made(2048, noise)), 2048},
      {"the tone, then noise from inside a window: the pieces it reaches are left out",
       joined(after(2048 + 500, tone), made(2048, noise)), 2048 + 448},
      {"quiet noise alone: nothing that sounds", made(3000, quiet_noise), 0},
      {"the tone, then a fricative's noise", joined(after(2048, tone), made(1536, [](std::size_t i) { return 0.08f * noise(i); })), 3584},
      {"the tone, a pause, then noise: the pause may be the noise's start",
       joined(joined(after(2048, tone), made(1024, quiet_noise)), made(1024, noise)), 2048},
      {"a DC step of 0.2", made(1000, [](std::size_t) { return 0.2f; }), 0},
      {"8-bit zero padding (full-scale DC)", made(1000, [](std::size_t) { return -1.0f; }), 0},
      {"samples past twice full scale", made(1000, [](std::size_t i) { return i == 500 ? 1e30f : tone(2048 + i); }),
       0},
      {"not a number", made(1000, [](std::size_t i) { return i == 9 ? std::nanf("") : tone(2048 + i); }), 0},
      {"a tail shorter than 64 frames", after(63, tone), 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(continuing_frames(recording, r.tail), r.taken);
  }
}

TEST(ContinuingFrames, TheFirstFrameMustJoinTheRecording) {
  const std::vector<float> recording = made(2048, tone);
  // The same tone, shifted by half a period: a jump the recording never makes.
  EXPECT_EQ(continuing_frames(recording, made(4096, tone, 2048 + 63)), 0u);
  EXPECT_EQ(continuing_frames(recording, made(4096, tone, 2048)), 4096u);
  // A still recording's end lets a tail start near it.
  const std::vector<float> still(2048, 0.0f);
  EXPECT_EQ(continuing_frames(still, made(4096, tone)), 4096u);
  // An empty recording (a data size of 0) judges the tail alone.
  EXPECT_EQ(continuing_frames({}, made(4096, tone, 700)), 4096u);
  EXPECT_EQ(continuing_frames({}, made(4096, noise)), 0u);
}

TEST(JudgeWindow, TellsSoundQuietAndForeign) {
  EXPECT_EQ(judge_window(made(512, tone)), tail_window::sound);
  EXPECT_EQ(judge_window(std::vector<float>(512, 0.0f)), tail_window::pause);
  // Noise below -15 dBFS (a fricative, room tone) is a pause; louder, foreign.
  EXPECT_EQ(judge_window(made(512, [](std::size_t i) { return 0.1f * noise(i); })), tail_window::pause);
  EXPECT_EQ(judge_window(made(512, [](std::size_t i) { return 0.5f * noise(i); })), tail_window::foreign);
  EXPECT_EQ(judge_window(std::vector<float>(512, 2.0f / 32768)), tail_window::pause);
  EXPECT_EQ(judge_window(std::vector<float>(512, 0.05f)), tail_window::foreign);
  EXPECT_EQ(judge_window(made(512, noise)), tail_window::foreign);
  // Clipped now and then is a recording; stuck at full scale is not.
  EXPECT_EQ(judge_window(made(512, [](std::size_t i) { return i % 200 == 0 ? 1.0f : tone(i); })), tail_window::sound);
  EXPECT_EQ(judge_window(made(512, [](std::size_t i) { return i % 8 == 0 ? 1.0f : tone(i); })), tail_window::foreign);
}

}  // namespace
}  // namespace clipcorpus
