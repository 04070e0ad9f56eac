#pragma once
// A plain model of what a recording's continuation sounds like, for the clip
// fuzz target to judge frames the program adds past what libsndfile reads
// from the file as written. Deliberately simpler and looser than the
// program's own rule: it only has to catch what no recording is.

#include <span>
#include <string>

namespace clipcorpus::fuzz {

/// Why `added` (mono, full scale 1.0) is not sound that a recording holds:
/// a run of one value, samples at full scale, a large DC offset, loud
/// samples with a noise's sample-to-sample correlation, a few loud frames
/// too short to judge. Empty when it may be sound or quiet.
std::string foreign_frames(std::span<const float> added);

}  // namespace clipcorpus::fuzz
