#pragma once
/// The road of one clip's samples: decode, average the channels into one,
/// change the frame rate to 22050 and encode as 16-bit PCM, in blocks, so
/// that memory does not grow with the clip's length.

#include <sndfile.h>

#include <filesystem>
#include <string>

#include "intake/sndfile_handle.hpp"

namespace clipcorpus {

inline constexpr int target_frame_rate = 22050;
inline constexpr int lowest_source_rate = 1000;
inline constexpr int highest_source_rate = 768000;

/// Opens a source for decoding through a caller's virtual I/O, which must
/// be able to seek; fails unless it is a WAV-family file with usable channel
/// count and frame rate. `source_label` names it in messages.
sndfile_handle open_source_virtual(SF_VIRTUAL_IO& io, void* user_data, SF_INFO& info,
                                   const std::string& source_label);

/// The format of every target: WAV, plain PCM, 16-bit, mono, 22050.
SF_INFO target_info();

/// Opens `target` for writing in the target format.
sndfile_handle open_target_file(const std::filesystem::path& target,
                                const std::string& target_label);
sndfile_handle open_target_virtual(SF_VIRTUAL_IO& io, void* user_data,
                                   const std::string& target_label);

/// Moves every frame of `in` into `out`; fails with a message naming the
/// source or the target.
void convert_frames(SNDFILE* in, const SF_INFO& in_info, SNDFILE* out,
                    const std::string& source_label, const std::string& target_label);

/// Closes `out` once every frame is in it, failing when the close reports an error.
void close_target(sndfile_handle& out, const std::string& target_label);

/// Rounds and saturates samples at full scale 1.0 into 16-bit integers;
/// NaN becomes silence.
void to_pcm16(const float* samples, short* pcm, std::size_t count);

/// Averages `channels` interleaved channels of `frames` frames into `mono`.
void average_channels(const float* interleaved, std::size_t frames, int channels, float* mono);

}  // namespace clipcorpus
