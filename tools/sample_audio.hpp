#pragma once
// Writes WAV files of the project's own making, for the demo, the tests,
// the benchmark and the fuzz seeds.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace clipcorpus::samples {

/// One source clip to make: a container/encoding, a rate and a channel count.
struct clip_recipe {
  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  int rate = 44100;
  int channels = 1;
  std::int64_t frames = 44100;
};

/// Sample value of `channel` at `frame`, in [-1, 1].
using signal = std::function<double(std::int64_t frame, int channel)>;

/// A band-limited speech-like signal: a few harmonics under a syllable-rate
/// envelope with a little deterministic noise; different on each channel.
signal speech_like(int rate, std::uint32_t seed);

/// A sine of `frequency` Hz at `amplitude`, the same on every channel.
signal sine(double frequency, int rate, double amplitude);

/// Writes the clip `wanted` describes, filled from `source`; throws std::runtime_error on failure.
void write_clip(const std::filesystem::path& path, const clip_recipe& wanted, const signal& source);

/// The same into memory.
std::vector<char> clip_bytes(const clip_recipe& wanted, const signal& source);

/// Short readable name of an encoding, e.g. "pcm16", "float", "ima-adpcm".
std::string encoding_name(int format);

/// The WAV encodings libsndfile writes that the tests and the demo cover.
std::vector<int> wav_encodings();

}  // namespace clipcorpus::samples
