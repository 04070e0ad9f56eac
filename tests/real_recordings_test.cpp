// The container rules judged on real recordings: each is decoded with
// libsndfile, written as a clean WAV file, damaged every way
// tools/recording_damage.hpp knows, and every damaged copy must convert to
// the clean file's target byte for byte. First the damage itself, checked
// with libsndfile as the independent reader.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/platform.hpp"
#include "intake/sndfile_io.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/recording_damage.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus::samples {
namespace {

namespace fs = std::filesystem;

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

// Where Debian's packages put their recordings.
struct recording_source {
  const char* name;
  const char* package;
  const char* root;
  std::vector<std::string> extensions;
};

const recording_source sources[] = {
    {"asterisk_prompts", "asterisk-core-sounds-en-wav", "/usr/share/asterisk/sounds/en", {".wav"}},
    {"asterisk_moh", "asterisk-moh-opsound-wav", "/usr/share/asterisk/moh", {".wav"}},
    {"alsa", "alsa-utils", "/usr/share/sounds/alsa", {".wav"}},
    {"hydrogen", "hydrogen-drumkits", "/usr/share/hydrogen/data/drumkits", {".wav", ".flac"}},
    {"freedesktop", "sound-theme-freedesktop", "/usr/share/sounds/freedesktop", {".oga"}},
};

void PrintTo(const recording_source& source, std::ostream* out) { *out << source.package; }

bool libsndfile_reads_major(int major) {
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    if (info.format == major) return true;
  }
  return false;
}

bool all_recordings() {
  const char* all = std::getenv("CLIPCORPUS_ALL_RECORDINGS");
  return all != nullptr && std::string(all) == "1";
}

double seconds_of(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(platform::utf8_of(path).c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;  // judged anyway, and its failure reported
  sf_close(file);
  return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

// The quick choice: of the files up to 10 s long, every Nth so that at most
// 8 remain; where none is that short, the shortest.
std::vector<fs::path> quick_choice(const std::vector<fs::path>& all) {
  std::vector<fs::path> short_ones;
  const fs::path* shortest = nullptr;
  double shortest_seconds = 0;
  for (const fs::path& path : all) {
    const double seconds = seconds_of(path);
    if (seconds <= 10) short_ones.push_back(path);
    if (shortest == nullptr || seconds < shortest_seconds) {
      shortest = &path;
      shortest_seconds = seconds;
    }
  }
  if (short_ones.empty()) return {*shortest};
  const std::size_t every = (short_ones.size() + 7) / 8;
  std::vector<fs::path> chosen;
  for (std::size_t i = 0; i < short_ones.size(); i += every) chosen.push_back(short_ones[i]);
  return chosen;
}

class RealRecordings : public ::testing::TestWithParam<recording_source> {};

// Every clean file and each of its damaged copies convert to the same
// target. The quick choice judges each recording in its own encoding and one
// other, in turn; CLIPCORPUS_ALL_RECORDINGS=1 judges every recording in its
// own and all the others.
// After a header never finalised nothing says where the samples end, and
// three zero bytes, random bytes or a line of text right after 1-byte
// samples can pass for the recording's own last frames (digital silence,
// noise, quiet 8-bit or law codes that read as letters): their end is
// judged on the bytes, a few frames either way. The rest of the recording
// must come through whole.
bool judged_at_the_boundary(damage kind) {
  return kind == damage::never_finalised_random_bytes || kind == damage::never_finalised_three_zeros ||
         kind == damage::never_finalised_text_line;
}
// Target frames (186 ms): a few source frames more or less at the end change
// the resampler's last thousand or so.
constexpr std::int64_t boundary_frames = 4096;

TEST_P(RealRecordings, DamagedCopiesConvertLikeTheCleanFile) {
  const recording_source& source = GetParam();
  std::vector<std::string> extensions;
  for (const std::string& extension : source.extensions)
    if ((extension != ".flac" || libsndfile_reads_major(SF_FORMAT_FLAC)) &&
        (extension != ".oga" || libsndfile_reads_major(SF_FORMAT_OGG)))
      extensions.push_back(extension);
  if (extensions.empty())
    GTEST_SKIP() << "this libsndfile reads none of " << source.package << "'s recordings";
  const std::vector<fs::path> found = find_recordings({source.root}, extensions);
  if (found.empty())
    GTEST_SKIP() << "no recordings in " << source.root << ": install Debian's " << source.package
                 << " (make test does)";
  const bool all = all_recordings();
  const std::vector<fs::path> chosen = all ? found : quick_choice(found);

  const std::vector<int> extra = extra_encodings();
  const encoding_choice choose = [&](std::size_t index, int format) {
    const int own = own_encoding(format);
    std::vector<int> encodings{own};
    if (all) {
      for (const int encoding : extra)
        if (encoding != own) encodings.push_back(encoding);
    } else {
      int other = extra[index % extra.size()];
      if (other == own) other = extra[(index + 1) % extra.size()];
      encodings.push_back(other);
    }
    return encodings;
  };
  const std::vector<recording_verdicts> judged =
      judge_recordings(chosen, choose, std::max(1u, std::thread::hardware_concurrency()));

  struct failure {
    std::int64_t size;
    std::string text;
  };
  std::map<damage, std::vector<failure>> failures;
  std::map<damage, int> inexact;
  std::map<damage, std::int64_t> worst_boundary;
  std::vector<std::string> not_judged;
  int clean_files = 0;
  const fs::path root = source.root;
  for (const recording_verdicts& one : judged) {
    const std::string where =
        std::string(source.name) + "/" + platform::utf8_of(one.path.lexically_relative(root));
    if (!one.failure.empty()) {
      not_judged.push_back(where + " " + encoding_name(one.encoding) + ": " + one.failure);
      continue;
    }
    ++clean_files;
    for (std::size_t k = 0; k < one.verdicts.size(); ++k) {
      const verdict& result = one.verdicts[k];
      if (result.identical) continue;
      const damage kind = all_damages()[k];
      if (judged_at_the_boundary(kind)) {
        ++inexact[kind];
        worst_boundary[kind] = std::max(worst_boundary[kind], std::abs(result.frames));
        // The recording's body must come through whole, whatever its end.
        if (!result.refused && result.same_leading_frames >= result.truth_frames - boundary_frames) continue;
      }
      failures[kind].push_back({result.refused ? INT64_MAX : std::abs(result.frames),
                                where + " " + encoding_name(one.encoding) + " " +
                                    std::string(damage_name(kind)) + ": " + describe(result)});
    }
  }
  // What the boundary damages cost, for the record: the rule's exactness
  // there is measured, not promised.
  for (const auto& [kind, count] : inexact)
    std::printf("%s %s: %d of %d clean files not byte-identical (at most %lld target frames off)\n", source.name,
                std::string(damage_name(kind)).c_str(), count, clean_files,
                static_cast<long long>(worst_boundary[kind]));
  if (failures.empty() && not_judged.empty()) return;

  std::ostringstream report;
  report << source.name << " (" << source.package << "): " << chosen.size() << " of "
         << found.size() << " recordings, " << clean_files << " clean files"
         << (all ? "" : "; CLIPCORPUS_ALL_RECORDINGS=1 judges all") << "\n";
  for (const std::string& line : not_judged) report << "not judged: " << line << "\n";
  constexpr std::size_t shown = 8;
  for (auto& [kind, list] : failures) {
    std::stable_sort(list.begin(), list.end(),
                     [](const failure& a, const failure& b) { return a.size > b.size; });
    for (std::size_t i = 0; i < std::min(shown, list.size()); ++i) report << list[i].text << "\n";
    if (list.size() > shown) report << "  ... and " << list.size() - shown << " more like it\n";
  }
  report << "damage                          failures / clean files\n";
  std::size_t total = 0;
  for (const damage kind : all_damages()) {
    const std::size_t count = failures.count(kind) ? failures[kind].size() : 0;
    total += count;
    char line[96];
    std::snprintf(line, sizeof line, "%-30s %6zu / %d\n", std::string(damage_name(kind)).c_str(),
                  count, clean_files);
    report << line;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%-30s %6zu / %zu\n", "all", total,
                static_cast<std::size_t>(clean_files) * all_damages().size());
  report << line;
  ADD_FAILURE() << report.str();
}

INSTANTIATE_TEST_SUITE_P(Installed, RealRecordings, ::testing::ValuesIn(sources),
                         [](const ::testing::TestParamInfo<recording_source>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace clipcorpus::samples
