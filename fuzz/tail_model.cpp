#include "fuzz/tail_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace clipcorpus::fuzz {

namespace {

constexpr std::size_t fewest_judged = 32;  // fewer frames say nothing of their sound
constexpr double quiet_peak = 0.1;         // -20 dBFS
constexpr double full_scale = 0.98;         // 8-bit, µ-law and A-law peak below 1
constexpr double most_full_scale_share = 1.0 / 16;
constexpr double largest_offset = 0.25;
constexpr double loud_level = 0.2;         // -14 dBFS: louder than a fricative
constexpr double least_correlation = 0.3;  // white noise is near 0, voice and tones near 1

}  // namespace

std::string foreign_frames(std::span<const float> added) {
  if (added.empty()) return {};
  double peak = 0.0;
  for (const float sample : added) {
    if (!std::isfinite(sample)) return "a sample that is not a number";
    peak = std::max(peak, std::fabs(double{sample}));
  }
  if (added.size() < fewest_judged)
    return peak <= quiet_peak ? std::string() : "a few loud frames, too few to be judged sound";
  const auto [lowest, highest] = std::minmax_element(added.begin(), added.end());
  if (*lowest == *highest) return "a run of one value";
  const auto count = static_cast<double>(added.size());
  double sum = 0.0;
  std::size_t at_full_scale = 0;
  for (const float sample : added) {
    sum += sample;
    if (std::fabs(sample) >= full_scale) ++at_full_scale;
  }
  if (static_cast<double>(at_full_scale) > most_full_scale_share * count) return "samples at full scale";
  const double mean = sum / count;
  if (std::fabs(mean) > largest_offset) return "a DC offset no recording has";
  double energy = 0.0;
  double lagged = 0.0;
  for (std::size_t i = 0; i < added.size(); ++i) {
    const double centred = added[i] - mean;
    energy += centred * centred;
    if (i > 0) lagged += centred * (added[i - 1] - mean);
  }
  if (std::sqrt(energy / count) < loud_level) return {};
  if (lagged / energy < least_correlation) return "loud frames correlated as noise is";
  return {};
}

}  // namespace clipcorpus::fuzz
