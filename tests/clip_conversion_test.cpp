// Clip conversion measured: the header, length and content of converted
// clips against an analytic reference, the behaviour at the limits, and the
// refusal of sources that are not usable WAV files.

#include "intake/clip_conversion.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
// A file size limit, where the host has one (not on Windows).
#if __has_include(<sys/resource.h>)
#include <signal.h>
#include <sys/resource.h>
#define CLIPCORPUS_FILE_SIZE_LIMIT 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/failure.hpp"
#include "fuzz/seeds.hpp"
#include "intake/sample_pipeline.hpp"
#include "intake/source_acceptance.hpp"
#include "tools/memory_conversion.hpp"
#include "tests/test_support.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using namespace testing;
using strings = std::vector<std::string>;

constexpr double clip_seconds = 0.25;

// The first and last 10 ms are left out where content is compared: the
// test signals start and stop abruptly there, and the resampler's filter
// (longest for 8000 Hz sources) rings over that step, which the endless
// reference signals don't have.
constexpr std::size_t edge_samples = target_frame_rate / 100;

std::int64_t frames_of(int rate) { return std::llround(clip_seconds * rate); }

/// round(frames × 22050 / rate): the length of the target of `frames` frames.
std::size_t target_length(std::int64_t frames, int rate) {
  return static_cast<std::size_t>(
      std::llround(static_cast<double>(frames) * target_frame_rate / rate));
}

void expect_length(const std::vector<short>& samples, std::int64_t frames, int rate) {
  const std::size_t expected = target_length(frames, rate);
  EXPECT_LE(samples.size(), expected + 1) << "for " << frames << " frames at " << rate << " Hz";
  EXPECT_GE(samples.size() + 1, expected) << "for " << frames << " frames at " << rate << " Hz";
}

// ---------------------------------------------------------------------------
// Reading a target back: its header fields and its 16-bit samples.

struct pcm_wav {
  std::uint16_t format_tag = 0;
  std::uint32_t fmt_size = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::vector<short> samples;
};

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

/// Walks the RIFF chunks of a WAV file with 16-bit samples; a malformed file
/// fails the calling test.
pcm_wav read_pcm_wav(std::string_view bytes) {
  pcm_wav wav;
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    ADD_FAILURE() << "not a RIFF WAVE file";
    return wav;
  }
  EXPECT_EQ(little_endian(bytes, 4, 4), bytes.size() - 8) << "RIFF size";
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = little_endian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) {
      ADD_FAILURE() << "chunk '" << id << "' runs past the end";
      return wav;
    }
    if (id == "fmt ") {
      wav.fmt_size = size;
      wav.format_tag = static_cast<std::uint16_t>(little_endian(bytes, body, 2));
      wav.channels = static_cast<std::uint16_t>(little_endian(bytes, body + 2, 2));
      wav.rate = little_endian(bytes, body + 4, 4);
      EXPECT_EQ(little_endian(bytes, body + 8, 4), wav.rate * wav.channels * 2u) << "byte rate";
      EXPECT_EQ(little_endian(bytes, body + 12, 2), wav.channels * 2u) << "block align";
      wav.bits = static_cast<std::uint16_t>(little_endian(bytes, body + 14, 2));
    } else if (id == "data") {
      for (std::size_t i = 0; i + 1 < size; i += 2)
        wav.samples.push_back(static_cast<short>(little_endian(bytes, body + i, 2)));
    }
    at = body + size + (size & 1);
  }
  return wav;
}

void expect_target_format(const pcm_wav& wav) {
  EXPECT_EQ(wav.format_tag, 1) << "plain PCM, not WAVE_FORMAT_EXTENSIBLE";
  EXPECT_EQ(wav.fmt_size, 16u);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.rate, 22050u);
  EXPECT_EQ(wav.bits, 16);
}

std::string as_string(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

/// Converts `source` in memory and reads the target back, checking its format.
std::vector<short> converted(const std::vector<char>& source) {
  const pcm_wav wav = read_pcm_wav(
      as_string(convert_wav_in_memory(std::string_view(source.data(), source.size()))));
  expect_target_format(wav);
  return wav.samples;
}

/// The same for a source of `shape` filled from `source`, checking the length too.
std::vector<short> converted(const samples::clip_recipe& shape, const samples::signal& source) {
  std::vector<short> output = converted(samples::clip_bytes(shape, source));
  expect_length(output, shape.frames, shape.rate);
  return output;
}

/// The frames a source holds as libsndfile decodes it.
std::int64_t decoded_frames(const std::vector<char>& bytes) {
  const read_function read = [&bytes](std::uint64_t offset, char* out, std::size_t count) {
    if (offset >= bytes.size()) return std::size_t{0};
    const std::size_t taken = std::min<std::size_t>(count, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, taken, out);
    return taken;
  };
  accepted_source accepted;
  accept_source(bytes.size(), read, {}, "'source'", accepted);
  return accepted.info.frames;
}

// ---------------------------------------------------------------------------
// The reference: a sum of sines well inside the band that both the source
// rate and the target rate carry, with other phases on every channel, so
// that the expected output, the channel average, is known at any instant.

struct tone {
  double fraction;  ///< of the band edge
  double amplitude;
};
// The amplitudes sum to 0.5: the peak stays at or below -6 dBFS.
constexpr tone tones[] = {{0.023, 0.2}, {0.131, 0.12}, {0.367, 0.09}, {0.613, 0.05}, {0.871, 0.04}};

/// 0.9 of the lower of the two Nyquist frequencies.
double band_edge(int source_rate) { return 0.9 * std::min(source_rate, target_frame_rate) / 2.0; }

double channel_value(double seconds, int channel, int source_rate) {
  double value = 0;
  for (std::size_t k = 0; k < std::size(tones); ++k) {
    const double frequency = tones[k].fraction * band_edge(source_rate);
    const double phase = 0.3 * channel + 0.7 * static_cast<double>(k);
    value += tones[k].amplitude * std::sin(2 * std::numbers::pi * frequency * seconds + phase);
  }
  return value;
}

samples::signal tones_signal(int rate) {
  return [rate](std::int64_t frame, int channel) {
    return channel_value(static_cast<double>(frame) / rate, channel, rate);
  };
}

/// The channel average at the target's instants, in 16-bit steps.
std::vector<double> reference_output(int source_rate, int channels, std::size_t length) {
  std::vector<double> reference(length);
  for (std::size_t n = 0; n < length; ++n) {
    double sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += channel_value(static_cast<double>(n) / target_frame_rate, c, source_rate);
    reference[n] = sum / channels * 32768.0;
  }
  return reference;
}

struct snr_figures {
  double snr_db;    ///< signal to error
  double bound_db;  ///< what rounding to 16 bits alone would leave
};

/// The SNR of `output` against `reference` shifted by `lag` samples,
/// leaving out `edge_samples` at either end.
snr_figures measure_snr(const std::vector<short>& output, const std::vector<double>& reference,
                        int lag = 0) {
  double signal = 0;
  double error = 0;
  std::size_t count = 0;
  const std::size_t length = std::min(output.size(), reference.size());
  for (std::size_t n = edge_samples; n + edge_samples < length; ++n) {
    const double expected =
        reference[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) + lag)];
    signal += expected * expected;
    error += (output[n] - expected) * (output[n] - expected);
    ++count;
  }
  const double rounding_power = static_cast<double>(count) / 12.0;  // uniform over one step
  return {10 * std::log10(signal / error), 10 * std::log10(signal / rounding_power)};
}

// ---------------------------------------------------------------------------
// Every encoding, frame rate, channel count and container.

struct encoding_case {
  int encoding;
  /// The least SNR accepted, in dB, for the lossy codecs.
  double least_snr_db;
  /// For PCM and float sources: the power of the source's own rounding
  /// error in units of the target's, 0 when the source is finer than 16 bits.
  double source_rounding;
  bool below_bound;
};

/// How far under the bound of rounding to 16 bits a PCM or float source may
/// fall: its own rounding, plus at most one more rounding's worth from the
/// resampler (its HQ recipe keeps 20 bits, far less than that), plus half a
/// dB for measuring a noise power over a few thousand samples.
double allowed_under_bound(double source_rounding) {
  return 10 * std::log10(source_rounding + 2) + 0.5;
}

// The lossless encodings carry the -6 dBFS tones far more finely than the
// 16-bit target, so their SNR sits near the bound of rounding to 16 bits
// (about 86 dB for these tones; a -6 dBFS sine alone would give 92 dB). The
// lossy codecs bound it lower.
const encoding_case encoding_cases[] = {
    // 8-bit steps are 256 times the target's: their rounding has 2^16 times
    // the power (48.2 dB under the bound; averaging channels and dropping
    // the band above 11025 Hz take some of that noise back out).
    {SF_FORMAT_PCM_U8, 0, 65536, true},
    // Rounded to 16 bits twice, in the source and in the target.
    {SF_FORMAT_PCM_16, 0, 1, true},
    {SF_FORMAT_PCM_24, 0, 0, true},
    {SF_FORMAT_PCM_32, 0, 0, true},
    {SF_FORMAT_FLOAT, 0, 0, true},
    {SF_FORMAT_DOUBLE, 0, 0, true},
    // G.711 companding: 8-bit logarithmic steps give about 38 dB at any level.
    {SF_FORMAT_ULAW, 35, 0, false},
    {SF_FORMAT_ALAW, 35, 0, false},
    // 4 bits a sample with an adaptive step: about 23 dB on these tones
    // from 8000 to 22050 Hz, more from faster sources, whose coding noise
    // mostly lies above the target's band.
    {SF_FORMAT_IMA_ADPCM, 20, 0, false},
    // Microsoft's ADPCM follows the highest tone less well: about 17 dB.
    {SF_FORMAT_MS_ADPCM, 14, 0, false},
    // A 13 kbit/s speech codec that keeps the spectral envelope and the
    // pitch rather than the waveform: about 11 dB.
    {SF_FORMAT_GSM610, 8, 0, false},
    // The other encodings libsndfile decodes in WAV: G.721 (4 bits a
    // sample, about 26 dB) and NMS ADPCM at 2, 3 and 4 bits a sample (about
    // 12, 17 and 20 dB).
    {SF_FORMAT_G721_32, 22, 0, false},
    {SF_FORMAT_NMS_ADPCM_16, 9, 0, false},
    {SF_FORMAT_NMS_ADPCM_24, 14, 0, false},
    {SF_FORMAT_NMS_ADPCM_32, 17, 0, false},
};

TEST(ConvertedSourceTable, CoversEveryWavEncodingOfTheSamples) {
  for (const int encoding : samples::wav_encodings())
    EXPECT_TRUE(std::any_of(std::begin(encoding_cases), std::end(encoding_cases),
                            [&](const encoding_case& row) { return row.encoding == encoding; }))
        << samples::encoding_name(encoding);
}

class ConvertedSource : public ::testing::TestWithParam<encoding_case> {};

TEST_P(ConvertedSource, HasTheTargetFormatLengthAndContent) {
  const encoding_case& param = GetParam();
  const std::string encoding = samples::encoding_name(param.encoding);
  double least_snr = std::numeric_limits<double>::infinity();
  double least_margin = least_snr;
  int sources = 0;
  for (const int container : {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64})
    for (const int rate : {8000, 16000, 22050, 44100, 48000, 96000})
      for (const int channels : {1, 2, 6}) {
        const samples::clip_recipe shape{container | param.encoding, rate, channels, frames_of(rate)};
        // libsndfile writes the ADPCM codecs and GSM only in plain WAV, IMA
        // and MS ADPCM with at most two channels, the others in mono.
        SF_INFO info{0, rate, channels, shape.format, 0, 0};
        if (!sf_format_check(&info)) continue;
        SCOPED_TRACE(encoding + " in container 0x" + std::to_string(container >> 16) + " at " +
                     std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
        ++sources;
        const std::vector<char> source = samples::clip_bytes(shape, tones_signal(rate));
        std::vector<short> output = converted(source);
        // The block codecs pad their last block, so the source holds more
        // frames than were written; content is compared where those land.
        expect_length(output, decoded_frames(source), rate);
        output.resize(std::min(output.size(), target_length(shape.frames, rate)));

        const std::vector<double> reference = reference_output(rate, channels, output.size());
        const snr_figures figures = measure_snr(output, reference);
        const double required =
            param.below_bound ? figures.bound_db - allowed_under_bound(param.source_rounding)
                              : param.least_snr_db;
        EXPECT_GE(figures.snr_db, required) << "16-bit bound " << figures.bound_db << " dB";
        // In step with the source: libsoxr's streamed output already leaves
        // out its filter's delay, so no shift is needed, and none fits better.
        EXPECT_GT(figures.snr_db, measure_snr(output, reference, -1).snr_db);
        EXPECT_GT(figures.snr_db, measure_snr(output, reference, 1).snr_db);
        least_snr = std::min(least_snr, figures.snr_db);
        least_margin = std::min(least_margin, figures.snr_db - required);
      }
  EXPECT_GT(sources, 0);
  RecordProperty("least_snr_db", std::to_string(least_snr));
  std::cout << encoding << ": least SNR " << least_snr << " dB over " << sources << " sources, "
            << least_margin << " dB above the least accepted\n";
}

// What a failure and --gtest_list_tests show for a row.
void PrintTo(const encoding_case& row, std::ostream* out) {
  *out << samples::encoding_name(row.encoding);
}

std::string case_name(const ::testing::TestParamInfo<encoding_case>& row) {
  std::string name = samples::encoding_name(row.param.encoding);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Encodings, ConvertedSource, ::testing::ValuesIn(encoding_cases),
                         case_name);

// ---------------------------------------------------------------------------
// The behaviour at the limits.

TEST(ConvertClip, Mono16BitAt22050ComesOutIdentical) {
  scratch_folder folder;
  // A full-scale sine reaches both rails, the speech-like part the values between.
  const samples::signal sine = samples::sine(1000, 22050, 1.0);
  const samples::signal speech = samples::speech_like(22050, 3);
  samples::write_clip(folder / "source.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050},
                      [&](std::int64_t frame, int channel) {
                        return frame < 2205 ? sine(frame, channel) : speech(frame, channel);
                      });
  convert_clip(folder / "source.wav", folder / "target.wav");
  const pcm_wav source = read_pcm_wav(read_file(folder / "source.wav"));
  const pcm_wav target = read_pcm_wav(read_file(folder / "target.wav"));
  expect_target_format(target);
  ASSERT_EQ(source.samples.size(), 22050u);
  EXPECT_EQ(*std::min_element(source.samples.begin(), source.samples.end()), -32768);
  EXPECT_EQ(*std::max_element(source.samples.begin(), source.samples.end()), 32767);
  EXPECT_EQ(target.samples, source.samples);
}

/// The RMS of `samples` between the edges, in dB relative to full scale
/// (a sample of magnitude 1.0, so a full-scale sine is -3 dBFS).
double rms_dbfs(const std::vector<short>& samples) {
  double power = 0;
  for (std::size_t n = edge_samples; n + edge_samples < samples.size(); ++n)
    power += static_cast<double>(samples[n]) * samples[n];
  power /= static_cast<double>(samples.size() - 2 * edge_samples);
  return 10 * std::log10(power / (32768.0 * 32768.0));
}

TEST(ConvertWavInMemory, RejectsTheAliasOfAToneAboveTheTargetBand) {
  // 15 kHz lies above 11025 Hz; a resampler that let it through would fold
  // it down to 22050 - 15000 = 7050 Hz. The tone's abrupt start and end are
  // broadband clicks, rightly passed: the alias is looked for in between.
  const std::vector<short> output =
      converted({SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, frames_of(48000)},
                samples::sine(15000, 48000, 1.0));
  const double rms = rms_dbfs(output);
  const auto silent = std::count(output.begin() + edge_samples, output.end() - edge_samples, 0);
  RecordProperty("alias_rms_dbfs", std::to_string(rms));
  // -inf when every sample there rounds to 0: the alias stays under half a
  // 16-bit step, -96 dBFS at its peak.
  std::cout << "15 kHz full-scale tone at 48000 Hz: output RMS " << rms << " dBFS, " << silent
            << " of " << output.size() - 2 * edge_samples << " samples silent\n";
  EXPECT_LT(rms, -100.0);
}

/// Fails the test where two neighbouring samples, both beyond half scale,
/// have opposite signs while `reference` keeps its sign between them: the
/// mark of a value that wrapped around instead of saturating.
void expect_no_wrap(const std::vector<short>& output,
                    const std::function<double(std::size_t)>& reference) {
  for (std::size_t n = 0; n + 1 < output.size(); ++n) {
    const bool large = std::abs(output[n]) > 16384 && std::abs(output[n + 1]) > 16384;
    const bool flips = (output[n] < 0) != (output[n + 1] < 0);
    const bool reference_flips = (reference(n) < 0) != (reference(n + 1) < 0);
    if (large && flips && !reference_flips)
      ADD_FAILURE() << "wrap between samples " << n << " and " << n + 1 << ": " << output[n] << ", "
                    << output[n + 1];
  }
}

void expect_both_rails(const std::vector<short>& output) {
  EXPECT_EQ(*std::min_element(output.begin(), output.end()), -32768);
  EXPECT_EQ(*std::max_element(output.begin(), output.end()), 32767);
}

TEST(ConvertWavInMemory, FullScaleSquareWaveSaturatesWithoutWrapping) {
  // 441 Hz at 44100: 50 frames up, 50 down. Band-limiting it overshoots full
  // scale by some 9 % (Gibbs) on either side of every edge.
  const std::vector<short> output =
      converted({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, frames_of(44100)},
                [](std::int64_t frame, int) { return frame % 100 < 50 ? 1.0 : -1.0; });
  expect_both_rails(output);
  // The source's edges lie midway between frames 49 and 50, 99 and 100...:
  // at 24.75, 49.75... in target samples.
  expect_no_wrap(output, [](std::size_t n) {
    return std::fmod(2.0 * static_cast<double>(n) + 0.5, 100.0) < 50 ? 1.0 : -1.0;
  });
}

TEST(ConvertWavInMemory, FloatBeyondFullScaleSaturates) {
  // libsndfile stores the 1.5 of a float source as it is.
  for (const int rate : {22050, 44100}) {
    SCOPED_TRACE(rate);
    const std::vector<short> output = converted(
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, frames_of(rate)}, samples::sine(500, rate, 1.5));
    expect_both_rails(output);
    expect_no_wrap(output, [](std::size_t n) {
      return std::sin(2 * std::numbers::pi * 500 * static_cast<double>(n) / target_frame_rate);
    });
  }
}

TEST(ConvertWavInMemory, OppositePhaseStereoGivesSilence) {
  const samples::signal speech = samples::speech_like(44100, 5);
  const std::vector<short> output =
      converted({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames_of(44100)},
                [&](std::int64_t frame, int channel) {
                  return channel == 0 ? speech(frame, 0) : -speech(frame, 0);
                });
  for (const short sample : output) ASSERT_LE(std::abs(sample), 1);
}

// A sample that is not a number is silence, an infinite one full scale,
// each alone: the target is the clip's with those samples so replaced,
// also where the resampler would spread a NaN over its filter's length.
TEST(ConvertWavInMemory, NonFiniteSamplesAreReplacedOneByOne) {
  const double not_a_number = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  for (const int rate : {22050, 44100}) {
    SCOPED_TRACE(rate);
    const samples::clip_recipe shape{SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, frames_of(rate)};
    const samples::signal speech = samples::speech_like(rate, 9);
    const auto damaged = [&](double nan, double positive, double negative) {
      return converted(shape, [=](std::int64_t frame, int channel) {
        if (frame == 1000 && channel == 0) return nan;
        if (frame == 2000) return positive;
        if (frame == 3000 && channel == 1) return negative;
        return speech(frame, channel);
      });
    };
    const std::vector<short> output = damaged(not_a_number, infinity, -infinity);
    EXPECT_TRUE(output == damaged(0.0, 1.0, -1.0));
    EXPECT_FALSE(output == converted(shape, speech));
  }
}

TEST(ConvertClip, SameSourceGivesTheSameBytesEveryTime) {
  scratch_folder folder;
  samples::write_clip(folder / "source.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 24000},
                      samples::speech_like(48000, 11));
  convert_clip(folder / "source.wav", folder / "first.wav");
  convert_clip(folder / "source.wav", folder / "second.wav");
  const std::string first = read_file(folder / "first.wav");
  EXPECT_EQ(read_file(folder / "second.wav"), first);
  // The in-memory road gives the same bytes as the file road.
  EXPECT_EQ(as_string(convert_wav_in_memory(read_file(folder / "source.wav"))), first);
}

// ---------------------------------------------------------------------------
// Sources that are not usable WAV files, and one cut short.

std::string clip_file(int format) {
  return as_string(samples::clip_bytes({format, 44100, 1, 4410}, samples::speech_like(44100, 4)));
}

struct bad_source {
  const char* name;
  std::string bytes;
  const char* reason;
};

// A file of a codec that libsndfile may be built without (the Windows
// build's has no FLAC, Ogg or MPEG); none when it cannot write one.
std::optional<std::string> codec_file(int format) {
  try {
    return clip_file(format);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

TEST(ConvertClip, RefusesSourcesThatAreNotUsableWavFiles) {
  const std::string pcm16 = clip_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string ms = clip_file(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM);
  const std::string ima = clip_file(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
  const std::size_t fmt = *fuzz::find_chunk(pcm16, "fmt ");
  const std::size_t data = *fuzz::find_chunk(pcm16, "data");
  std::string no_fmt = pcm16;
  no_fmt.replace(fmt, 4, "JUNK");
  std::string no_data = pcm16;
  no_data.replace(data, 4, "JUNK");
  std::vector<bad_source> cases = {
      {"AIFF", clip_file(SF_FORMAT_AIFF | SF_FORMAT_PCM_16), "not a WAV file (AIFF data)"},
      {"Wave64", clip_file(SF_FORMAT_W64 | SF_FORMAT_PCM_16), "not a WAV file (Wave64 data)"},
      {"AU", clip_file(SF_FORMAT_AU | SF_FORMAT_PCM_16), "not a WAV file (AU data)"},
      {"CAF", clip_file(SF_FORMAT_CAF | SF_FORMAT_PCM_16), "not a WAV file (CAF data)"},
      {"NIST SPHERE", clip_file(SF_FORMAT_NIST | SF_FORMAT_PCM_16), "not a WAV file (NIST SPHERE data)"},
      {"ID3v2 tag before no RIFF", "ID3\x03" + std::string(6, '\0') + "\xFF\xFB\x90\x64",
       "not a WAV file (MPEG data)"},
      {"WebM", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9) + "webm", "not a WAV file (WebM or Matroska data)"},
      {"M4A", std::string("\0\0\0\x20", 4) + "ftypM4A " + std::string(20, '\0'), "not a WAV file (MP4 or M4A data)"},
      {"xWMA named .wav", "RIFF" + std::string("\x20\0\0\0", 4) + "XWMAfmt " + std::string(20, '\0'),
       "not a WAV file (xWMA data)"},
      {"text", "clip_0007.wav|Good morning|good morning\n", "not a WAV file"},
      {"empty", "", "the file is empty"},
      {"cut inside the header", pcm16.substr(0, 30), "the file ends inside its header"},
      {"cut inside the RIFF header", pcm16.substr(0, 10), "the file ends inside its header"},
      {"no format chunk", no_fmt, "no format chunk"},
      {"no data chunk", no_data, "no data chunk"},
      {"no channels", fuzz::with_fmt_field(pcm16, fuzz::fmt_channels, 0), "it has no channels"},
      {"frame rate 0", fuzz::with_fmt_field(pcm16, fuzz::fmt_frame_rate, 0),
       "unsupported frame rate 0"},
      {"frame rate 1 MHz", fuzz::with_fmt_field(pcm16, fuzz::fmt_frame_rate, 1000000),
       "unsupported frame rate 1000000"},
      {"frame rate 2^32 - 1", fuzz::with_fmt_field(pcm16, fuzz::fmt_frame_rate, 0xFFFFFFFF),
       "unsupported frame rate 4294967295"},
      {"0 bits per sample", fuzz::with_fmt_field(pcm16, fuzz::fmt_bits, 0), "0 bits per sample"},
      {"48 bits per sample", fuzz::with_fmt_field(pcm16, fuzz::fmt_bits, 48),
       "unsupported sample width of 48 bits"},
      {"MS ADPCM block size 0", fuzz::with_fmt_field(ms, fuzz::fmt_block_align, 0), "block size 0"},
      {"IMA ADPCM block size 0", fuzz::with_fmt_field(ima, fuzz::fmt_block_align, 0), "block size 0"},
      // libsndfile refuses these as "Unspecified internal error."
      {"IMA ADPCM samples per block that the block cannot hold",
       fuzz::with_fmt_field(ima, fuzz::fmt_samples_per_block, 1000),
       "IMA ADPCM blocks of 2048 bytes hold 4089 samples, not the 1000 its format chunk says"},
      {"MS ADPCM samples per block that the block cannot hold",
       fuzz::with_fmt_field(ms, fuzz::fmt_samples_per_block, 1000),
       "MS ADPCM blocks of 2048 bytes hold 4084 samples, not the 1000 its format chunk says"},
      {"unknown format tag", fuzz::with_fmt_field(pcm16, fuzz::fmt_format_tag, 0x1234),
       "unsupported format tag 0x1234"},
      {"MPEG format tag", fuzz::with_fmt_field(pcm16, fuzz::fmt_format_tag, 0x55),
       "MPEG audio in a WAV file is not supported"},
      {"MPEG Layer 1/2 format tag", fuzz::with_fmt_field(pcm16, fuzz::fmt_format_tag, 0x50),
       "MPEG audio in a WAV file is not supported"},
  };
  for (const auto& [name, format, reason] :
       {std::tuple{"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "not a WAV file (FLAC data)"},
        std::tuple{"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "not a WAV file (Ogg data)"},
        std::tuple{"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "not a WAV file (MPEG data)"}})
    if (const std::optional<std::string> bytes = codec_file(format))
      cases.push_back({name, *bytes, reason});
  scratch_folder folder;
  std::filesystem::create_directory(folder / "in");
  std::filesystem::create_directory(folder / "out");
  const auto earlier = folder / "in/earlier.wav";
  samples::write_clip(earlier, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 4410},
                      samples::speech_like(44100, 2));
  const auto target = folder / "out/target.wav";
  convert_clip(earlier, target);
  const std::string written = read_file(target);
  const auto source = folder / "in/bad.wav";
  for (const bad_source& bad : cases) {
    SCOPED_TRACE(bad.name);
    write_file(source, bad.bytes);
    // Onto the target converted earlier, and onto a new name.
    for (const auto& name : {target, folder / "out/new.wav"}) {
      try {
        convert_clip(source, name);
        ADD_FAILURE() << "converted";
      } catch (const std::runtime_error& failure) {
        EXPECT_EQ(failure.what(), "cannot decode clip " + quoted(source) + ": " + bad.reason +
                                      "; convert it to 16-bit PCM WAV (for example with sox or "
                                      "ffmpeg) or remove its line from the metadata file");
      }
    }
    // No temporary stays behind, and the earlier target keeps its content.
    EXPECT_EQ(tree(folder / "out"), strings{"target.wav"});
    EXPECT_EQ(read_file(target), written);
  }
}

#ifdef CLIPCORPUS_FILE_SIZE_LIMIT
/// Holds the process's file size limit at `bytes`, with SIGXFSZ ignored, so
/// that a write past it fails instead of ending the process.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) : previous_handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  void (*previous_handler_)(int);
  rlimit saved_{};
};
#endif

std::string failure_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(ConvertClip, FailureAfterTheTemporaryLeavesNoTraceAndKeepsTheEarlierTarget) {
  scratch_folder folder;
  std::filesystem::create_directory(folder / "in");
  std::filesystem::create_directory(folder / "out");
  const auto short_clip = folder / "in/short.wav";
  const auto long_clip = folder / "in/long.wav";
  samples::write_clip(short_clip, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 4410},
                      samples::speech_like(44100, 2));
  samples::write_clip(long_clip, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100},
                      samples::speech_like(44100, 3));
  const auto target = folder / "out/target.wav";
  convert_clip(short_clip, target);
  const std::string written = read_file(target);
#ifdef CLIPCORPUS_FILE_SIZE_LIMIT
  {
    // The 44 KB target of the long clip fails while it is being written.
    const file_size_limit limit(16384);
    for (const auto& name : {target, folder / "out/new.wav"})
      EXPECT_EQ(failure_of([&] {
                  convert_clip(long_clip, name);
                }).rfind("cannot write clip " + quoted(name) + ": ", 0),
                0u);
  }
  EXPECT_EQ(tree(folder / "out"), strings{"target.wav"});
  EXPECT_EQ(read_file(target), written);
#endif

  // The last step fails: a folder stands where the target should go.
  std::filesystem::create_directories(folder / "out/folder.wav/inside");
  EXPECT_EQ(failure_of([&] {
              convert_clip(short_clip, folder / "out/folder.wav");
            }).rfind("cannot rename ", 0),
            0u);
  EXPECT_EQ(tree(folder / "out"), (strings{"folder.wav/", "folder.wav/inside/", "target.wav"}));
}

TEST(ConvertClip, ConvertsATruncatedDataChunkAsFarAsItsDataGoes) {
  scratch_folder folder;
  for (const int rate : {22050, 44100}) {
    SCOPED_TRACE(rate);
    samples::write_clip(folder / "whole.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, 4000},
                        samples::speech_like(rate, 6));
    const std::string whole = read_file(folder / "whole.wav");
    ASSERT_EQ(whole.size(), 44u + 8000u);
    // A recorder stopped hard: the header claims 4000 frames, the file holds
    // 2500 and one byte.
    write_file(folder / "cut.wav", whole.substr(0, 44 + 5001));
    convert_clip(folder / "cut.wav", folder / "target.wav");
    const pcm_wav target = read_pcm_wav(read_file(folder / "target.wav"));
    expect_target_format(target);
    expect_length(target.samples, 2500, rate);
    if (rate == target_frame_rate) {
      const std::vector<short> source = read_pcm_wav(whole).samples;
      EXPECT_EQ(target.samples, std::vector<short>(source.begin(), source.begin() + 2500));
    }
  }
}

}  // namespace
}  // namespace clipcorpus
