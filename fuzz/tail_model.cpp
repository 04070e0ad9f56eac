#include "fuzz/tail_model.hpp"

#include <cmath>

namespace clipcorpus::fuzz {

namespace {

// No recording's float samples reach this far past full scale.
constexpr double largest_sample = 64.0;

}  // namespace

std::string foreign_frames(std::span<const float> added) {
  for (const float sample : added) {
    if (!std::isfinite(sample)) return "a sample that is not a number";
    if (std::fabs(sample) > largest_sample) return "a sample far out of any recording's range";
  }
  return {};
}

}  // namespace clipcorpus::fuzz
