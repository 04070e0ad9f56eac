#include "intake/mono_reader.hpp"

#include <algorithm>

namespace clipcorpus {

namespace {

// libsndfile's scales for its float reads of 16-bit and of 32-bit integers
// (24-bit samples come as the upper three bytes of an int).
constexpr float short_scale = 1.0f / 32768.0f;
constexpr float int_scale = 1.0f / 2147483648.0f;

template <typename T>
T* at_least(std::vector<T>& block, std::size_t size) {
  if (block.size() < size) block.resize(size);
  return block.data();
}

// Each sample scaled, then the channels averaged: for integers, the same
// operations in the same order as libsndfile's scaling followed by the
// float average (a float times 1.0 is itself).
template <typename Sample>
void average_scaled(const Sample* interleaved, std::size_t frames, int channels, float scale,
                    float* mono) {
  if (channels == 1) {
    for (std::size_t frame = 0; frame < frames; ++frame)
      mono[frame] = static_cast<float>(interleaved[frame]) * scale;
    return;
  }
  if (channels == 2) {
    for (std::size_t frame = 0; frame < frames; ++frame)
      mono[frame] = (static_cast<float>(interleaved[2 * frame]) * scale +
                     static_cast<float>(interleaved[2 * frame + 1]) * scale) *
                    0.5f;
    return;
  }
  const auto width = static_cast<std::size_t>(channels);
  const float mean = 1.0f / static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const Sample* first = interleaved + frame * width;
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < width; ++channel)
      sum += static_cast<float>(first[channel]) * scale;
    mono[frame] = sum * mean;
  }
}

// A sample that is not a number becomes silence and an infinite one full
// scale, each on its own: left in, the resampler would spread it over its
// whole filter length.
void replace_non_finite(float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const float sample = samples[i];
    if (sample - sample != 0.0f) samples[i] = sample == sample ? (sample > 0.0f ? 1.0f : -1.0f) : 0.0f;
  }
}

}  // namespace

sample_read read_for(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
      return sample_read::as_short;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return sample_read::as_int;
    default:
      return sample_read::as_float;
  }
}

sf_count_t read_mono(SNDFILE* file, sample_read read, int channels, sf_count_t frames,
                     frame_scratch& scratch, float* mono) {
  if (frames <= 0) return 0;
  const auto samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
  sf_count_t got = 0;
  switch (read) {
    case sample_read::as_short:
      got = sf_readf_short(file, at_least(scratch.shorts, samples), frames);
      if (got > 0)
        average_scaled(scratch.shorts.data(), static_cast<std::size_t>(got), channels, short_scale, mono);
      break;
    case sample_read::as_int:
      got = sf_readf_int(file, at_least(scratch.ints, samples), frames);
      if (got > 0)
        average_scaled(scratch.ints.data(), static_cast<std::size_t>(got), channels, int_scale, mono);
      break;
    case sample_read::as_float:
      // One channel is read straight into place.
      if (channels == 1) {
        got = sf_readf_float(file, mono, frames);
        if (got > 0) replace_non_finite(mono, static_cast<std::size_t>(got));
        break;
      }
      got = sf_readf_float(file, at_least(scratch.floats, samples), frames);
      if (got > 0) {
        replace_non_finite(scratch.floats.data(), static_cast<std::size_t>(got) * static_cast<std::size_t>(channels));
        average_channels(scratch.floats.data(), static_cast<std::size_t>(got), channels, mono);
      }
      break;
  }
  return std::max<sf_count_t>(0, got);
}

void average_channels(const float* interleaved, std::size_t frames, int channels, float* mono) {
  average_scaled(interleaved, frames, channels, 1.0f, mono);
}

}  // namespace clipcorpus
