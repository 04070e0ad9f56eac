/*
 * Checks that decoded audio is turned into mono floats and 16-bit PCM correctly, and that
 * read_mono gives the same mono floats as libsndfile's own float read. to_pcm16 is tested three
 * ways: on a table of edge cases, on every 16-bit value, and against a round-half-to-even model on
 * random samples at several start offsets. average_channels is tested on hand-made frames. The
 * read test writes WAV files with sf_writef_int in four encodings, two byte orders and four
 * channel counts. It then reads each file back block by block and compares the bytes with
 * mono_from_float_read.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "intake/mono_reader.hpp"
#include "intake/sample_pipeline.hpp"
#include "test_support.hpp"

namespace clipcorpus {
namespace {

// Each sample is scaled by 32768, rounded half to even, then clamped. For example, 1.5 * step
// scales to 1.5 and gives 2, 2.5 * step gives 2 as well, and 1.0 scales to 32768, one past the
// top, so it gives 32767.
TEST(ToPcm16, RoundsToNearestEvenAndSaturates) {
  // One step is one unit of the 16-bit output.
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
  // Rows and buffer share their order, so rows[i] is the expected value for pcm[i].
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(pcm[i], rows[i].expected) << "sample " << samples[i];
}

TEST(ToPcm16, SixteenBitValuesPassUnchanged) {
  std::vector<float> samples;
  // Dividing by 32768 is exact in float because the divisor is a power of two, so every value must
  // come back as itself and index i holds i - 32768.
  for (int value = -32768; value <= 32767; ++value)
    samples.push_back(static_cast<float>(value) / 32768.0f);
  std::vector<short> pcm(samples.size());
  to_pcm16(samples.data(), pcm.data(), samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i)
    ASSERT_EQ(pcm[i], static_cast<int>(i) - 32768);
}

// Against a plain model (round half to even, then saturate) on values of
// every magnitude, ties and the edges of the range among them, at every
// offset within a vector and its tail.
TEST(ToPcm16, AgreesWithAPlainModelOnRandomSamples) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.2f, 1.2f);
  std::uniform_int_distribution<int> tie(-40000, 40000);
  std::vector<float> samples;
  // Four kinds of sample in turn: in range with some beyond ±1, exact ties, tiny values near zero,
  // and huge ones that must saturate.
  for (int i = 0; i < 20000; ++i) {
    switch (i % 4) {
      case 0: samples.push_back(unit(random)); break;
      // An integer plus one half over a power of two is exact in float, so it scales back to
      // exactly k + 0.5, a tie. Since k reaches ±40000, some ties also lie beyond the 16-bit
      // range.
      case 1: samples.push_back((static_cast<float>(tie(random)) + 0.5f) / 32768.0f); break;
      case 2: samples.push_back(unit(random) * 1e-4f); break;
      default: samples.push_back(unit(random) * 1e6f);
    }
  }
  // Offsets 0 to 8 shift where the buffer begins and how many samples are left over at its end.
  for (std::size_t offset = 0; offset < 9; ++offset) {
    const std::size_t count = samples.size() - offset;
    std::vector<short> pcm(count);
    to_pcm16(samples.data() + offset, pcm.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      // The model works in double, where nearbyint under the default rounding mode rounds half to
      // even. It clamps before the cast so the cast to short cannot overflow.
      const double scaled = std::nearbyint(static_cast<double>(samples[offset + i]) * 32768.0);
      const auto expected = static_cast<short>(std::min(32767.0, std::max(-32768.0, scaled)));
      ASSERT_EQ(pcm[i], expected) << "sample " << samples[offset + i] << " at offset " << offset;
    }
  }
}

TEST(AverageChannels, MeanOfEachFrame) {
  const float stereo[] = {1.0f, 0.0f, 0.5f, -0.5f, -1.0f, -1.0f};
  float mono[3];
  // Three frames of two channels: (1 + 0) / 2 = 0.5, (0.5 - 0.5) / 2 = 0 and (-1 - 1) / 2 = -1.
  average_channels(stereo, 3, 2, mono);
  EXPECT_EQ(mono[0], 0.5f);
  EXPECT_EQ(mono[1], 0.0f);
  EXPECT_EQ(mono[2], -1.0f);
  const float six[] = {0.6f, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Six channels: (3 * 0.6 + 3 * 0) / 6 = 0.3. This is checked with a float tolerance because 0.6
  // has no exact float form.
  average_channels(six, 2, 6, mono);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_FLOAT_EQ(mono[1], 1.0f);
}

// The mono samples as libsndfile's own float read and average_channels
// give them: what every target was made from before integers were read.
std::vector<float> mono_from_float_read(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // An unopenable file gives an empty vector, which the caller's size check then catches.
  if (file == nullptr) return {};
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  // The mono length follows the frames actually read, not info.frames.
  std::vector<float> mono(static_cast<std::size_t>(got));
  average_channels(interleaved.data(), mono.size(), info.channels, mono.data());
  return mono;
}

TEST(ReadMono, EqualsLibsndfilesFloatReadBitForBit) {
  testing::scratch_folder folder;
  std::mt19937 random(7);
  // Random ints over the whole int range; sf_writef_int scales them to the encoding of the file.
  std::uniform_int_distribution<int> any(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  const int encodings[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
  for (const int endian : {SF_ENDIAN_FILE, SF_ENDIAN_BIG})
    for (const int encoding : encodings)
      for (const int channels : {1, 2, 3, 6}) {
        // label names the case in every failure message.
        const std::string label = "encoding " + std::to_string(encoding) + ", endian " +
                                  std::to_string(endian) + ", " + std::to_string(channels) + " channels";
        // Every case uses the same path, and opening it for writing replaces the previous clip.
        const std::string path = (folder / "clip.wav").string();
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | encoding | endian;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << label << ": " << sf_strerror(nullptr);
        // Full scale both ways and zero first, then anything.
        const sf_count_t frames = 5037;
        std::vector<int> samples(static_cast<std::size_t>(frames * channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
          samples[i] = i < 8 ? (i % 3 == 0 ? std::numeric_limits<int>::min()
                                           : i % 3 == 1 ? std::numeric_limits<int>::max() : 0)
                             : any(random);
        ASSERT_EQ(sf_writef_int(out, samples.data(), frames), frames) << label;
        ASSERT_EQ(sf_close(out), 0) << label;

        const std::vector<float> expected = mono_from_float_read(path);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames)) << label;
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << label;
        // read_for picks the width read from the format: float files as floats, 16-bit PCM as
        // shorts, other PCM as ints.
        const sample_read read = read_for(info.format);
        EXPECT_EQ(read, encoding == SF_FORMAT_FLOAT ? sample_read::as_float
                        : encoding == SF_FORMAT_PCM_16 ? sample_read::as_short
                                                       : sample_read::as_int) << label;
        frame_scratch scratch;
        // The extra 1000 slots let each call write a whole block after done, even when few frames
        // are left.
        std::vector<float> mono(static_cast<std::size_t>(frames) + 1000, -2.0f);
        std::size_t done = 0;
        // Blocks of an odd size leave a short last one.
        while (const sf_count_t got = read_mono(in, read, channels, 1000, scratch, mono.data() + done))
          done += static_cast<std::size_t>(got);
        sf_close(in);
        ASSERT_EQ(done, expected.size()) << label;
        // memcmp compares bits, not values, so any difference in rounding fails the case.
        EXPECT_EQ(std::memcmp(mono.data(), expected.data(), done * sizeof(float)), 0) << label;
      }
}

}  // namespace
}  // namespace clipcorpus
