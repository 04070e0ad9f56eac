// The damaged copies that judge the container rules on real recordings,
// checked with libsndfile as the independent reader.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "intake/sndfile_io.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/recording_damage.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus::samples {
namespace {

struct read_back {
  SF_INFO info{};
  std::vector<double> samples;
};

read_back libsndfile_reads(const std::string& bytes) {
  byte_source source = memory_byte_source(bytes);
  SF_VIRTUAL_IO io = byte_source_io();
  read_back out;
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &out.info, &source);
  if (file == nullptr) {
    ADD_FAILURE() << "libsndfile does not open it: " << sf_strerror(nullptr);
    return out;
  }
  out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
  const sf_count_t got = sf_readf_double(file, out.samples.data(), out.info.frames);
  out.samples.resize(static_cast<std::size_t>(got * out.info.channels));
  sf_close(file);
  return out;
}

std::uint32_t word_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void set_word(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

decoded_recording noise_recording(int channels, std::int64_t frames, double step, unsigned seed) {
  decoded_recording recording;
  recording.channels = channels;
  recording.rate = 11025;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (std::int64_t i = 0; i < frames * channels; ++i) {
    const double value = unit(random);
    recording.samples.push_back(step > 0 ? std::floor(value / step) * step : value);
  }
  return recording;
}

// Every encoding of a clean file, read back: the header says what it holds
// and every sample is there, exact where the encoding can hold it. Three
// channels and an odd frame count give the 8-bit encodings a pad byte.
TEST(RecordingDamage, CanonicalWavHoldsTheSamplesInEachEncoding) {
  struct row {
    int encoding;
    double step;  ///< the encoding's own grid; 0: any double
    std::size_t bytes_per_sample;
  };
  const row rows[] = {
      {SF_FORMAT_PCM_U8, 0x1p-7, 1}, {SF_FORMAT_PCM_16, 0x1p-15, 2}, {SF_FORMAT_PCM_24, 0x1p-23, 3},
      {SF_FORMAT_PCM_32, 0x1p-31, 4}, {SF_FORMAT_FLOAT, 0x1p-24, 4}, {SF_FORMAT_DOUBLE, 0, 8},
      {SF_FORMAT_ULAW, 0x1p-15, 1},   {SF_FORMAT_ALAW, 0x1p-15, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(encoding_name(r.encoding));
    decoded_recording recording = noise_recording(3, 1001, r.step, 7);
    recording.samples[0] = -1.0;
    recording.samples[1] = 1.0 - (r.step > 0 ? r.step : 0x1p-31);
    const std::string clean = canonical_wav(recording, r.encoding);
    const std::size_t data = 3 * 1001 * r.bytes_per_sample;
    EXPECT_EQ(clean.size(), 44 + data + (data & 1));
    const read_back back = libsndfile_reads(clean);
    EXPECT_EQ(back.info.format, SF_FORMAT_WAV | r.encoding);
    EXPECT_EQ(back.info.channels, 3);
    EXPECT_EQ(back.info.samplerate, 11025);
    ASSERT_EQ(back.samples.size(), recording.samples.size());
    const bool companded = r.encoding == SF_FORMAT_ULAW || r.encoding == SF_FORMAT_ALAW;
    for (std::size_t i = 0; i < back.samples.size(); ++i) {
      const double wanted = recording.samples[i];
      // G.711 keeps 4 bits of mantissa: within 1/16 of the value, or its finest step.
      if (companded)
        ASSERT_NEAR(back.samples[i], wanted, std::abs(wanted) / 16 + 0x1p-11) << "sample " << i;
      else
        ASSERT_EQ(back.samples[i], wanted) << "sample " << i;
    }
  }
}

TEST(RecordingDamage, CanonicalWavRoundsAndClipsToTheEncoding) {
  decoded_recording recording;
  recording.channels = 1;
  recording.rate = 8000;
  recording.samples = {1.5, -1.5, 0x1p-15 * 0.75, -0x1p-15 * 0.75, 0x1p-15 * 2.5};
  const read_back back = libsndfile_reads(canonical_wav(recording, SF_FORMAT_PCM_16));
  const std::vector<double> wanted = {32767 * 0x1p-15, -1.0, 0x1p-15, -0x1p-15, 2 * 0x1p-15};
  EXPECT_EQ(back.samples, wanted);
}

struct shape {
  const char* name;
  int encoding;
  int channels;
  std::int64_t frames;
  std::size_t frame_bytes;
};

const shape shapes[] = {
    {"stereo pcm16", SF_FORMAT_PCM_16, 2, 1001, 4},
    {"mono 8-bit, odd and padded", SF_FORMAT_PCM_U8, 1, 7, 1},
    {"one frame of 24-bit", SF_FORMAT_PCM_24, 1, 1, 3},
};

std::string clean_of(const shape& s) {
  return canonical_wav(noise_recording(s.channels, s.frames, 0x1p-7, 3), s.encoding);
}

// libsndfile reads each copy as its header has it: a stale header's share
// (whole frames, one at least), everything where the sizes are a pipe's or
// its own unfinished ones, nothing where the data size is 0, and the whole
// clean file before an appended tail. The samples after the header are
// always every sample of the clean file.
TEST(RecordingDamage, LibsndfileReadsWhatEachHeaderDeclares) {
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string clean = clean_of(s);
    const read_back whole = libsndfile_reads(clean);
    ASSERT_EQ(whole.info.frames, s.frames);
    const std::size_t sample_bytes = static_cast<std::size_t>(s.frames) * s.frame_bytes;
    for (const damage kind : all_damages()) {
      SCOPED_TRACE(damage_name(kind));
      const std::string copy = damaged_copy(clean, kind);
      EXPECT_EQ(copy.substr(44, sample_bytes), clean.substr(44, sample_bytes));
      EXPECT_EQ(copy.substr(8, 28), clean.substr(8, 28)) << "the format changed";
      std::int64_t declared = 0;
      switch (kind) {
        case damage::stale_1: declared = std::max<std::int64_t>(1, s.frames / 100); break;
        case damage::stale_10: declared = std::max<std::int64_t>(1, s.frames / 10); break;
        case damage::stale_50: declared = std::max<std::int64_t>(1, s.frames / 2); break;
        case damage::never_finalised_riff_8:
        case damage::streamed: declared = s.frames; break;
        default: declared = std::string(damage_name(kind)).starts_with("correct") ? s.frames : 0;
      }
      const read_back back = libsndfile_reads(copy);
      EXPECT_EQ(back.info.frames, declared);
      ASSERT_LE(back.samples.size(), whole.samples.size());
      EXPECT_TRUE(std::equal(back.samples.begin(), back.samples.end(), whole.samples.begin()));
    }
  }
}

// The sizes of a header written once: they agree, and the RIFF size ends
// the file right after the declared share; never finalised, the RIFF size
// ends at the data chunk's header.
TEST(RecordingDamage, SizesAgreeWhereAWriterLeftThem) {
  const std::string clean = clean_of(shapes[0]);
  for (const damage kind : {damage::stale_1, damage::stale_10, damage::stale_50}) {
    const std::string copy = damaged_copy(clean, kind);
    EXPECT_EQ(word_at(copy, 4), 36 + word_at(copy, 40)) << damage_name(kind);
    EXPECT_LT(word_at(copy, 40), word_at(clean, 40));
  }
  const std::string unfinished = damaged_copy(clean, damage::never_finalised);
  EXPECT_EQ(word_at(unfinished, 4), 36u);
  EXPECT_EQ(word_at(unfinished, 40), 0u);
  EXPECT_EQ(unfinished.size(), clean.size());
}

// Each tail as its format has it, after the correct file or the never
// finalised copy, and nothing else changed.
TEST(RecordingDamage, TailsAreWellFormedAndAppendedWhole) {
  const std::string clean = clean_of(shapes[1]);  // its pad byte stays before the tail
  const std::string unfinished = damaged_copy(clean, damage::never_finalised);
  struct row {
    damage after_correct, after_unfinished;
    void (*check)(const std::string& tail);
  };
  const row rows[] = {
      {damage::correct_id3v1, damage::never_finalised_id3v1,
       [](const std::string& tail) {
         ASSERT_EQ(tail.size(), 128u);
         EXPECT_EQ(tail.substr(0, 3), "TAG");
       }},
      {damage::correct_apev2, damage::never_finalised_apev2,
       [](const std::string& tail) {
         ASSERT_GT(tail.size(), 64u);
         const std::string footer = tail.substr(tail.size() - 32);
         EXPECT_EQ(tail.substr(0, 8), "APETAGEX");
         EXPECT_EQ(footer.substr(0, 8), "APETAGEX");
         EXPECT_EQ(word_at(footer, 8), 2000u);
         EXPECT_EQ(word_at(footer, 12), tail.size() - 32) << "the size counts items and footer";
         EXPECT_EQ(word_at(footer, 16), 1u);
         EXPECT_EQ(word_at(footer, 20), 1u << 31) << "a header, and this is the footer";
         EXPECT_EQ(word_at(tail, 20), (1u << 31) | (1u << 29));
         EXPECT_EQ(tail.substr(8, 12), footer.substr(8, 12)) << "version, size and count";
       }},
      {damage::correct_list_chunk, damage::never_finalised_list_chunk,
       [](const std::string& tail) {
         EXPECT_EQ(tail.substr(0, 4), "LIST");
         EXPECT_EQ(word_at(tail, 4) + 8, tail.size());
         EXPECT_EQ(tail.size() % 2, 0u);
         EXPECT_EQ(tail.substr(8, 8), "INFOISFT");
         EXPECT_EQ(tail.substr(20, word_at(tail, 16)).find("Lavf"), 0u);
       }},
      {damage::correct_text_line, damage::never_finalised_text_line,
       [](const std::string& tail) { EXPECT_EQ(tail, "recorded with my phone\n"); }},
      {damage::correct_random_bytes, damage::never_finalised_random_bytes,
       [](const std::string& tail) {
         ASSERT_EQ(tail.size(), 3000u);
         std::map<char, int> counts;
         for (const char c : tail) ++counts[c];
         EXPECT_GT(counts.size(), 200u) << "hardly random";
       }},
      {damage::correct_three_zeros, damage::never_finalised_three_zeros,
       [](const std::string& tail) { EXPECT_EQ(tail, std::string(3, '\0')); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(damage_name(r.after_correct));
    const std::string tagged = damaged_copy(clean, r.after_correct);
    ASSERT_GT(tagged.size(), clean.size());
    EXPECT_EQ(tagged.substr(0, clean.size()), clean);
    r.check(tagged.substr(clean.size()));
    const std::string tagged_unfinished = damaged_copy(clean, r.after_unfinished);
    EXPECT_EQ(tagged_unfinished, unfinished + tagged.substr(clean.size()));
    EXPECT_EQ(damaged_copy(clean, r.after_correct), tagged) << "not deterministic";
  }
}

TEST(RecordingDamage, RefusesAFileThatIsNotClean) {
  const std::string clean = clean_of(shapes[0]);
  const auto riff_size = static_cast<std::uint32_t>(clean.size() - 8);
  std::string wrong_riff = clean;
  set_word(wrong_riff, 4, riff_size + 2);
  std::string chunk_after = clean + "JUNK" + std::string(4, '\0');
  set_word(chunk_after, 4, riff_size + 8);
  std::string data_first = clean;
  std::swap_ranges(data_first.begin() + 12, data_first.begin() + 16, data_first.begin() + 36);
  std::string cut = clean.substr(0, clean.size() - 4);
  set_word(cut, 4, riff_size - 4);
  const std::pair<const char*, std::string> rows[] = {
      {"a RIFF size off by two", wrong_riff},
      {"a chunk after the data", chunk_after},
      {"'data' where 'fmt ' is", data_first},
      {"cut inside the samples, the RIFF size cut too", cut},
      {"a text file", "recorded with my phone\n"},
  };
  for (const auto& [name, bytes] : rows)
    EXPECT_THROW(damaged_copy(bytes, damage::stale_10), std::invalid_argument) << name;
}

// A 22050 Hz mono 16-bit clip converts sample for sample, so a copy's
// verdict can be made by hand.
TEST(RecordingDamage, JudgeCountsTargetFramesAndFindsTheFirstDifference) {
  decoded_recording recording = noise_recording(1, 1000, 0x1p-15, 5);
  recording.rate = 22050;
  const std::string clean = canonical_wav(recording, SF_FORMAT_PCM_16);
  const std::vector<char> truth = convert_wav_in_memory(clean);
  ASSERT_EQ(target_frames(truth), 1000);

  decoded_recording shorter = recording;
  shorter.samples.resize(900);
  decoded_recording longer = recording;
  longer.samples.insert(longer.samples.end(), 40, 0.25);
  decoded_recording changed = recording;
  changed.samples[617] = -changed.samples[617] + 0x1p-15;

  const verdict same = judge(truth, clean, "same");
  EXPECT_TRUE(same.identical);
  EXPECT_EQ(describe(same), "identical");
  const verdict lost = judge(truth, canonical_wav(shorter, SF_FORMAT_PCM_16), "shorter");
  EXPECT_EQ(describe(lost), "100 of 1000 target frames lost");
  const verdict gained = judge(truth, canonical_wav(longer, SF_FORMAT_PCM_16), "longer");
  EXPECT_EQ(gained.frames, 40);
  EXPECT_FALSE(gained.identical);
  const verdict differs = judge(truth, canonical_wav(changed, SF_FORMAT_PCM_16), "changed");
  EXPECT_FALSE(differs.identical);
  EXPECT_EQ(differs.frames, 0);
  EXPECT_EQ(differs.first_difference, 617);
  const verdict refused = judge(truth, "recorded with my phone\n", "text");
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(refused.reason.empty());
}

}  // namespace
}  // namespace clipcorpus::samples
