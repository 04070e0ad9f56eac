// A long clip resampled in pieces on the conversion queue's idle workers:
// its target must be the one-CPU target, byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "intake/clip_conversion.hpp"
#include "intake/conversion_queue.hpp"
#include "intake/resampling_period.hpp"
#include "intake/segment_help.hpp"
#include "tests/test_support.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;

struct long_case {
  const char* name;
  int format;
  int rate;
  int channels;
  double seconds;
};

// Rates of every kind of ratio (down by a whole number, down and up by a
// fraction), encodings of every sample width, lengths that end anywhere.
const long_case long_cases[] = {
    {"pcm16_48k_stereo", SF_FORMAT_PCM_16, 48000, 2, 61.3},
    {"float_44k1_mono", SF_FORMAT_FLOAT, 44100, 1, 33.7},
    {"pcm24_32k_mono", SF_FORMAT_PCM_24, 32000, 1, 35.01},
    {"pcm16_16k_stereo", SF_FORMAT_PCM_16, 16000, 2, 31.9},
    {"pcm32_96k_mono", SF_FORMAT_PCM_32, 96000, 1, 34.2},
    {"ulaw_8k_mono", SF_FORMAT_ULAW, 8000, 1, 47.5},
};

// Noise over the whole band and a tone: any sample computed differently
// shows in the 16-bit result.
samples::signal noisy_tone(int rate) {
  return [rate](std::int64_t frame, int channel) {
    std::uint64_t x = static_cast<std::uint64_t>(frame) * std::uint64_t{0x9E3779B97F4A7C15} +
                      static_cast<std::uint64_t>(channel);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = static_cast<double>(x % 20001) / 10000.0 - 1.0;
    return 0.4 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(frame) / rate) + 0.45 * noise;
  };
}

class ConversionQueueLongClip : public ::testing::TestWithParam<long_case> {};

TEST_P(ConversionQueueLongClip, PiecesOnIdleWorkersGiveTheOneCpuTarget) {
  const long_case& c = GetParam();
  const samples::clip_recipe recipe{SF_FORMAT_WAV | c.format, c.rate, c.channels,
                                    static_cast<std::int64_t>(c.seconds * c.rate)};
  const std::vector<char> bytes = samples::clip_bytes(recipe, noisy_tone(c.rate));
  // One piece, on one thread: nothing to help with.
  const std::vector<char> one_cpu = convert_wav_in_memory(std::string_view(bytes.data(), bytes.size()));

  scratch_folder folder;
  testing::write_file(folder / "long.wav", std::string(bytes.data(), bytes.size()));
  const std::uint64_t helped_before = pieces_helped();
  audio_data collected;
  {
    conversion_queue queue(3, convert_clip_to_temporary, [](const std::filesystem::path&) {}, collected);
    queue.submit({"long.wav", "text"}, folder / "long.wav", folder / "target.wav");
    queue.finish();
  }
  ASSERT_TRUE(period_of(c.rate)) << "no period found for " << c.rate;
  EXPECT_GT(pieces_helped(), helped_before) << "no piece was converted by a helper";
  const std::string split = testing::read_file(folder / "target.wav");
  ASSERT_EQ(split.size(), one_cpu.size());
  EXPECT_TRUE(split == std::string(one_cpu.data(), one_cpu.size())) << "the targets differ";
}

INSTANTIATE_TEST_SUITE_P(Rates, ConversionQueueLongClip, ::testing::ValuesIn(long_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace clipcorpus
