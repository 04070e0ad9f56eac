#pragma once
/// Reads a source's frames and averages them into one channel. Integer PCM
/// of 16 bits and more is taken from libsndfile as the integers it holds and
/// scaled here, in loops the compiler vectorizes; the floats are exactly
/// those libsndfile's own float read gives (a power-of-two scale of an
/// integer that fits a float is exact), so no target changes by a bit.

#include <sndfile.h>

#include <cstddef>
#include <vector>

namespace clipcorpus {

/// How libsndfile hands a format's samples over.
enum class sample_read { as_float, as_short, as_int };

/// The read for a libsndfile format: integers for PCM of 16, 24 and 32
/// bits, floats for every other encoding.
sample_read read_for(int format);

/// The decoded frames before they become one channel, kept from block to
/// block; each only grows.
struct frame_scratch {
  std::vector<float> floats;
  std::vector<short> shorts;
  std::vector<int> ints;
};

/// Reads up to `frames` frames of `file` (of `channels` channels, read as
/// `read`) into `mono`, each frame the mean of its channels at full scale
/// 1.0; returns the frames read, 0 at the end or on a failure (sf_error
/// tells which).
sf_count_t read_mono(SNDFILE* file, sample_read read, int channels, sf_count_t frames,
                     frame_scratch& scratch, float* mono);

/// Averages `channels` interleaved channels of `frames` frames into `mono`.
void average_channels(const float* interleaved, std::size_t frames, int channels, float* mono);

}  // namespace clipcorpus
