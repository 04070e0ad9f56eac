#pragma once
/// The road of one clip's samples: average the channels into one, change
/// the frame rate to 22050 and encode as 16-bit PCM, in blocks, so that
/// memory does not grow with the clip's length.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intake/mono_reader.hpp"
#include "intake/sndfile_handle.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/source_acceptance.hpp"
#include "intake/stop_request.hpp"

namespace clipcorpus {

inline constexpr int target_frame_rate = 22050;

/// The format of every target: WAV, plain PCM, 16-bit, mono, 22050.
SF_INFO target_info();

/// Opens a target for writing in the target format into `sink`, which must
/// outlive it.
sndfile_handle open_target(byte_sink& sink, const std::string& target_label);

/// The sample memory of a conversion. Each block only grows, so that a
/// thread that keeps one from clip to clip allocates none once it fits.
struct sample_blocks {
  frame_scratch frames;            ///< as decoded, before they become one channel
  std::vector<float> mono;
  std::vector<float> resampled;
  std::vector<short> pcm;          ///< collected for libsndfile's writes
};

/// The source's bytes again, for pieces of a long clip converted on other
/// threads: `read` must allow calls from several threads at once.
struct piece_source {
  std::uint64_t size = 0;
  read_function read;
};

/// Moves every frame of `source` into `out`, working in `blocks`; fails
/// with a message naming the source or the target, or when `stop` asks
/// for it. With `pieces`, a long clip's resampling may be cut into pieces
/// that the run's idle workers convert at the same time, the samples the
/// same bit for bit.
void convert_frames(accepted_source& source, SNDFILE* out, sample_blocks& blocks,
                    const std::string& source_label, const std::string& target_label,
                    const stop_request& stop = {}, const piece_source* pieces = nullptr);

/// A resampler from `source_rate` to the target's rate, as every clip gets.
soxr_handle make_resampler(int source_rate, const std::string& source_label);

/// Closes `out` once every frame is in it and writes out what `sink` holds,
/// failing when the close or a write reports an error.
void close_target(sndfile_handle& out, byte_sink& sink, const std::string& target_label);

/// Rounds and saturates samples at full scale 1.0 into 16-bit integers;
/// NaN becomes silence.
void to_pcm16(const float* samples, short* pcm, std::size_t count);

}  // namespace clipcorpus
