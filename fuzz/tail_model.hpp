#pragma once
// A plain model of what no recording's continuation holds, for the clip
// fuzz target to judge frames the program takes past a stale size:
// deliberately looser than the program's own rules, it asks only what no
// decoder of real audio ever gives.

#include <span>
#include <string>

namespace clipcorpus::fuzz {

/// Why `added` (mono, full scale 1.0) cannot be a recording's: a sample that
/// is not a number, or one far past full scale. Empty otherwise.
std::string foreign_frames(std::span<const float> added);

}  // namespace clipcorpus::fuzz
