#pragma once
/// Decides whether a source is a clip the corpus takes, and how many frames
/// it holds: a WAV-family file (RIFF, WAVE_FORMAT_EXTENSIBLE, RF64) in an
/// encoding libsndfile decodes other than MPEG, with a usable channel count
/// and frame rate, cut neither inside its header nor, for block codecs,
/// past what its bytes hold.

#include <sndfile.h>

#include <string>

#include "intake/sndfile_handle.hpp"
#include "intake/sndfile_io.hpp"

namespace clipcorpus {

inline constexpr int lowest_source_rate = 1000;
inline constexpr int highest_source_rate = 768000;

/// A source opened for decoding; `info.frames` is the number of frames to
/// decode, capped to what the file's bytes hold.
struct accepted_source {
  sndfile_handle file;
  SF_INFO info{};
  byte_source* bytes = nullptr;  ///< what `file` reads
};

/// Opens `source` through libsndfile and applies every check; fails with
/// "cannot decode clip <label>: <why>". `source` must outlive the result.
accepted_source accept_source(byte_source& source, const std::string& source_label);

}  // namespace clipcorpus
