/*
 * Turns test signals, which are pure functions of frame and channel, into audio files through
 * libsndfile, either on disk or in a memory buffer, and names the encodings. write_clip and
 * clip_bytes build the same SF_INFO with info_of and differ only in how the handle is opened. Both
 * hand it to fill, which writes the samples in blocks and closes the handle. Because signals hold
 * no state, the same recipe and signal give the same samples on every call.
 */
#include "tools/sample_audio.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/platform.hpp"
#include "intake/sndfile_io.hpp"
#include "tools/memory_conversion.hpp"

namespace clipcorpus::samples {

namespace {

double noise(std::uint64_t n) {
  // splitmix64: deterministic, no state to share.
  n += 0x9E3779B97F4A7C15ull;
  n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ull;
  n = (n ^ (n >> 27)) * 0x94D049BB133111EBull;
  n ^= n >> 31;
  // The top 53 bits over 2^53 give a value in [0, 1), which is then mapped to [-1, 1).
  return static_cast<double>(n >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
}

// The step of an integer PCM encoding, 0 for the others. libsndfile's
// clipping conversion of doubles rounds toward minus infinity, half a step
// of DC offset; values already on the step pass through it exactly.
double pcm_step(int format) {
  // The step is 2^-(bits-1), one least significant bit when full scale is 1.0; for example, 16-bit
  // gives 2^-15.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: return 0x1p-7;
    case SF_FORMAT_PCM_16: return 0x1p-15;
    case SF_FORMAT_PCM_24: return 0x1p-23;
    case SF_FORMAT_PCM_32: return 0x1p-31;
    default: return 0;
  }
}

// fill owns the handle and closes it on success; a null handle from a failed open throws with
// libsndfile's global error text.
void fill(SNDFILE* file, const clip_recipe& wanted, const signal& source) {
  if (file == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
  // Write as double so that every encoding gets its full resolution.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const double step = pcm_step(wanted.format);
  const auto on_step = [step](double value) {
    // Snapping to the nearest step leaves libsndfile's downward rounding nothing to round; a value
    // of 1.6 steps becomes exactly 2 steps.
    return step > 0 ? std::nearbyint(value / step) * step : value;
  };
  constexpr std::int64_t block = 4096;
  std::vector<double> buffer(static_cast<std::size_t>(block * wanted.channels));
  for (std::int64_t start = 0; start < wanted.frames; start += block) {
    // The last block is shorter: 10000 frames are written as 4096, 4096 and 1808. With zero frames
    // nothing is written before the close.
    const std::int64_t count = std::min(block, wanted.frames - start);
    for (std::int64_t i = 0; i < count; ++i)
      for (int c = 0; c < wanted.channels; ++c)
        buffer[static_cast<std::size_t>(i * wanted.channels + c)] = on_step(source(start + i, c));
    if (sf_writef_double(file, buffer.data(), count) != count)
      throw std::runtime_error(std::string("sf_writef_double: ") + sf_strerror(file));
  }
  if (sf_close(file) != 0) throw std::runtime_error("sf_close failed");
}

SF_INFO info_of(const clip_recipe& wanted) {
  SF_INFO info{};
  info.samplerate = wanted.rate;
  info.channels = wanted.channels;
  info.format = wanted.format;
  return info;
}

}  // namespace

signal speech_like(int rate, std::uint32_t seed) {
  // seed % 7 picks one of seven fundamentals from 110 Hz to 350 Hz in 40 Hz steps.
  const double f0 = 110.0 + 40.0 * (seed % 7);
  return [=](std::int64_t frame, int channel) {
    const double t = static_cast<double>(frame) / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.7 * t + seed);
    double value = 0;
    for (int h = 1; h <= 8; ++h) {
      // Each channel is detuned by 2% per channel index and gets a phase shift of h * channel, so
      // no two channels match.
      const double f = f0 * h * (1.0 + 0.02 * channel);
      // Harmonics stop below rate/2.4, under half the rate; at 1000 Hz with f0 = 110, h = 1 to 3
      // are kept and h = 4 (440 Hz) breaks the loop.
      if (f >= rate / 2.4) break;
      value += std::sin(2 * std::numbers::pi * f * t + h * channel) / h;
    }
    // The seed goes into the high bits and the channel is added, so each seed and channel reads
    // its own stretch of noise.
    const auto n = static_cast<std::uint64_t>(frame) * 131 + static_cast<std::uint64_t>(channel) +
                   (static_cast<std::uint64_t>(seed) << 40);
    // The 1/h weights of eight harmonics sum to about 2.72, so value/2.7 stays near [-1, 1] and
    // the peak is about 0.35 + 0.01.
    return 0.35 * envelope * value / 2.7 + 0.01 * noise(n);
  };
}

signal sine(double frequency, int rate, double amplitude) {
  return [=](std::int64_t frame, int) {
    return amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) /
                                rate);
  };
}

void write_clip(const std::filesystem::path& path, const clip_recipe& wanted, const signal& source) {
  SF_INFO info = info_of(wanted);
  // libsndfile takes a UTF-8 name on every host.
  fill(sf_open(platform::utf8_of(path).c_str(), SFM_WRITE, &info), wanted, source);
}

std::vector<char> clip_bytes(const clip_recipe& wanted, const signal& source) {
  SF_INFO info = info_of(wanted);
  std::vector<char> bytes;
  byte_sink sink = memory_byte_sink(bytes);
  SF_VIRTUAL_IO io = byte_sink_io();
  fill(sf_open_virtual(&io, SFM_WRITE, &info, &sink), wanted, source);
  // The sink is flushed only after fill has closed the handle, since libsndfile finishes the
  // header on close.
  flush_sink(sink);
  return bytes;
}

std::string encoding_name(int format) {
  // The container bits are masked off, so WAV | PCM_16 gives "pcm16".
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: return "u8";
    case SF_FORMAT_PCM_16: return "pcm16";
    case SF_FORMAT_PCM_24: return "pcm24";
    case SF_FORMAT_PCM_32: return "pcm32";
    case SF_FORMAT_FLOAT: return "float";
    case SF_FORMAT_DOUBLE: return "double";
    case SF_FORMAT_ULAW: return "ulaw";
    case SF_FORMAT_ALAW: return "alaw";
    case SF_FORMAT_IMA_ADPCM: return "ima-adpcm";
    case SF_FORMAT_MS_ADPCM: return "ms-adpcm";
    case SF_FORMAT_GSM610: return "gsm610";
    case SF_FORMAT_G721_32: return "g721";
    case SF_FORMAT_NMS_ADPCM_16: return "nms-adpcm16";
    case SF_FORMAT_NMS_ADPCM_24: return "nms-adpcm24";
    case SF_FORMAT_NMS_ADPCM_32: return "nms-adpcm32";
    default: return "other";
  }
}

std::vector<int> wav_encodings() {
  return {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16,  SF_FORMAT_PCM_24,    SF_FORMAT_PCM_32,
          SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE,  SF_FORMAT_ULAW,      SF_FORMAT_ALAW,
          SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM, SF_FORMAT_GSM610};
}

}  // namespace clipcorpus::samples
