#include "intake/resampling_period.hpp"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <vector>

#include "intake/sample_pipeline.hpp"

namespace clipcorpus {

namespace {

// The longest period looked for, in input frames; and the most frames the
// settling check tries, so that a rate costs a few tens of milliseconds.
constexpr std::int64_t longest_period = 1 << 19;
constexpr std::int64_t most_settle = 1 << 17;
constexpr std::int64_t checked_outputs = 1 << 13;
constexpr std::int64_t rhythm_settled_frames = 1 << 14;

// The outputs counted after each feed of `in_step` frames: the resampler's
// rhythm, which does not depend on the samples. More steps continue the
// same resampler.
class output_rhythm {
 public:
  output_rhythm(int rate, std::int64_t in_step)
      : resampler_(make_resampler(rate, "'period'")), silence_(static_cast<std::size_t>(in_step), 0.0f),
        out_(static_cast<std::size_t>(in_step) * 4 + 4096) {}

  // False when libsoxr failed.
  bool extend_to(std::int64_t steps) {
    while (static_cast<std::int64_t>(counts_.size()) <= steps) {
      std::size_t used = 0;
      std::size_t made = 0;
      if (soxr_process(resampler_.get(), silence_.data(), silence_.size(), &used, out_.data(),
                       out_.size(), &made) != nullptr ||
          used != silence_.size())
        return false;
      counts_.push_back(counts_.back() + static_cast<std::int64_t>(made));
    }
    return true;
  }

  std::int64_t after(std::int64_t step) const { return counts_[static_cast<std::size_t>(step)]; }

 private:
  soxr_handle resampler_;
  std::vector<float> silence_;
  std::vector<float> out_;
  std::vector<std::int64_t> counts_{0};
};

// The outputs of a resampler fed `input` from `from` on, all of it, flushed.
std::vector<float> resampled(int rate, const std::vector<float>& input, std::int64_t from) {
  soxr_handle resampler = make_resampler(rate, "'period'");
  std::vector<float> out;
  std::vector<float> block(1 << 14);
  const float* next = input.data() + from;
  std::size_t left = input.size() - static_cast<std::size_t>(from);
  for (;;) {
    std::size_t used = 0;
    std::size_t made = 0;
    const std::size_t fed = std::min<std::size_t>(left, 4096);
    if (soxr_process(resampler.get(), left > 0 ? next : nullptr, fed, &used, block.data(),
                     block.size(), &made) != nullptr)
      return {};
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(made));
    next += used;
    left -= used;
    if (left == 0 && fed == 0 && made == 0) break;
  }
  return out;
}

// True when a resampler started afresh one period on, `settle`
// frames before the outputs compared, give the outputs of the one from
// the start, bit for bit, on noise at full scale.
bool pieces_agree(int rate, const resampling_period& found) {
  const std::int64_t outputs_needed = checked_outputs * found.in_step / found.out_step;
  const std::int64_t frames = found.period + 2 * found.settle + outputs_needed + 4 * found.in_step;
  // Noise from splitmix64, far cheaper than a Mersenne twister and as good
  // for this: every sample different, any value in [-1, 1).
  std::vector<float> input(static_cast<std::size_t>(frames));
  std::uint64_t state = 29;
  for (float& sample : input) {
    std::uint64_t x = (state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    sample = static_cast<float>(static_cast<std::int64_t>(x >> 40) - (1 << 23)) / static_cast<float>(1 << 23);
  }
  const std::vector<float> whole = resampled(rate, input, 0);
  const std::vector<float> piece = resampled(rate, input, found.period);
  // The first output kept: the first whole step `settle` frames on.
  const std::int64_t kept_from = (found.settle + found.in_step - 1) / found.in_step * found.out_step;
  const std::int64_t offset = found.period / found.in_step * found.out_step;
  return whole.size() >= static_cast<std::size_t>(offset + kept_from + checked_outputs) &&
         piece.size() >= static_cast<std::size_t>(kept_from + checked_outputs) &&
         std::memcmp(whole.data() + offset + kept_from, piece.data() + kept_from,
                     static_cast<std::size_t>(checked_outputs) * sizeof(float)) == 0;
}

std::optional<resampling_period> measure(int rate) {
  resampling_period found;
  const std::int64_t common = std::gcd(std::int64_t{rate}, std::int64_t{target_frame_rate});
  found.in_step = rate / common;
  found.out_step = target_frame_rate / common;
  if (found.in_step > longest_period / 4) return std::nullopt;
  // The rhythm from a third of the way on, past the start-up: the least
  // shift that repeats it; looked for over ever more steps.
  const std::int64_t most_steps = std::max<std::int64_t>(1024, 3 * longest_period / found.in_step + 3);
  output_rhythm rhythm(rate, found.in_step);
  for (std::int64_t steps = 1024; found.period == 0 && steps <= 2 * most_steps; steps *= 2) {
    if (!rhythm.extend_to(steps)) return std::nullopt;
    // libsoxr's rhythm settles within a few thousand frames at every rate
    // tried (8 to 192 kHz); a period found from well past that is checked
    // below all the same.
    const std::int64_t from = std::max(steps / 8, (rhythm_settled_frames + found.in_step - 1) / found.in_step);
    for (std::int64_t shift = 1; from + 2 * shift <= steps; ++shift) {
      bool repeats = true;
      for (std::int64_t step = from; step + shift <= steps && repeats; ++step)
        repeats = rhythm.after(step + shift) - rhythm.after(step) == shift * found.out_step;
      if (!repeats) continue;
      found.period = shift * found.in_step;
      break;
    }
  }
  if (found.period == 0) return std::nullopt;
  // Long enough for every stage's filter: checked from a few frames on,
  // and doubled while the pieces do not agree.
  for (found.settle = 1024; found.settle <= most_settle;
       found.settle *= 2)
    if (pieces_agree(rate, found)) return found;
  return std::nullopt;
}

}  // namespace

std::optional<resampling_period> period_of(int rate) {
  static std::mutex mutex;
  static std::map<int, std::optional<resampling_period>> measured;
  const std::lock_guard lock(mutex);
  const auto known = measured.find(rate);
  if (known != measured.end()) return known->second;
  std::optional<resampling_period> found;
  try {
    found = measure(rate);
  } catch (...) {
    // Without a period the clip is resampled in one piece.
  }
  measured.emplace(rate, found);
  return found;
}

}  // namespace clipcorpus
