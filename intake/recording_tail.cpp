#include "intake/recording_tail.hpp"

#include <algorithm>
#include <cmath>

namespace clipcorpus {

namespace {

constexpr double least_correlation = 0.5;
constexpr double quiet_level = 0.01;          // -40 dBFS
// Noise below this is a fricative or room tone; random bytes decode to
// about -5 dBFS as PCM or 8-bit, -9 dBFS as µ-law or A-law.
constexpr double loudest_noise_level = 0.178;  // -15 dBFS
// Recordings clip now and then; more samples than this a window at full
// scale is what random bytes and DC steps of 8-bit padding give.
constexpr double most_full_scale_share = 1.0 / 64;
// 8-bit PCM peaks at 127/128, µ-law at 32124/32768 and A-law at 32256/32768.
constexpr float full_scale = 0.98f;
// No recording sits this far off 0; ADPCM codecs decode bytes that are not
// theirs to a wandering, smooth signal that does.
constexpr double largest_offset = 0.25;
constexpr float highest_magnitude = 2.0f;  // a float clip's headroom
// Two steps of 16-bit audio: less range than this is one value.
constexpr float least_range = 2.0f / 32768.0f;
constexpr float free_step = 1.0f / 64.0f;
constexpr float step_headroom = 4.0f;

}  // namespace

tail_window judge_window(std::span<const float> window) {
  if (window.empty()) return tail_window::foreign;
  double sum = 0.0;
  double power = 0.0;
  std::size_t at_full_scale = 0;
  float lowest = window.front();
  float highest = window.front();
  for (const float sample : window) {
    if (!std::isfinite(sample) || std::fabs(sample) > highest_magnitude) return tail_window::foreign;
    lowest = std::min(lowest, sample);
    highest = std::max(highest, sample);
    sum += sample;
    power += double{sample} * sample;
    if (std::fabs(sample) >= full_scale) ++at_full_scale;
  }
  const auto count = static_cast<double>(window.size());
  if (static_cast<double>(at_full_scale) > most_full_scale_share * count) return tail_window::foreign;
  // One value throughout: silence near 0 (a codec's silence may sit a step
  // or two off it), a DC step anywhere else.
  if (highest - lowest < least_range)
    return std::fabs(sum / count) <= quiet_level ? tail_window::pause : tail_window::foreign;
  const double level = std::sqrt(power / count);
  if (level <= quiet_level) return tail_window::pause;
  const double mean = sum / count;
  if (std::fabs(mean) > largest_offset) return tail_window::foreign;
  double energy = 0.0;
  double lagged = 0.0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const double centred = window[i] - mean;
    energy += centred * centred;
    if (i > 0) lagged += centred * (window[i - 1] - mean);
  }
  if (energy > 0.0 && lagged / energy >= least_correlation) return tail_window::sound;
  return level <= loudest_noise_level ? tail_window::pause : tail_window::foreign;
}

bool joins_recording(std::span<const float> recording, float first) {
  if (recording.empty()) return true;
  float largest_step = 0.0f;
  for (std::size_t i = 1; i < recording.size(); ++i)
    largest_step = std::max(largest_step, std::fabs(recording[i] - recording[i - 1]));
  return std::fabs(first - recording.back()) <= std::max(free_step, step_headroom * largest_step);
}

std::size_t tail_window_length(std::size_t taken, std::size_t tail_frames) {
  const std::size_t rest = tail_frames - std::min(taken, tail_frames);
  // A remainder shorter than a window is judged with the window before it.
  return rest < 2 * tail_window_frames ? rest : tail_window_frames;
}

void tail_verdict::add(std::span<const float> window) {
  if (ended_) return;
  const tail_window kind = judge_window(window);
  if (kind == tail_window::foreign) {
    ended_ = true;
    // Foreign bytes may begin inside the window before: its pieces from
    // the first foreign one on are theirs.
    if (!last_sounding_.empty()) {
      const std::span<const float> before(last_sounding_);
      // What is left of it must sound itself, or none of it is taken.
      bool kept_sound = false;
      for (std::size_t piece = 0; piece < before.size(); piece += tail_piece_frames) {
        const std::size_t length = std::min(tail_piece_frames, before.size() - piece);
        const tail_window piece_kind = judge_window(before.subspan(piece, length));
        if (piece_kind == tail_window::foreign) {
          sounded_ = kept_sound ? sounded_ - (before.size() - piece) : sounded_before_;
          break;
        }
        kept_sound = kept_sound || piece_kind == tail_window::sound;
      }
    }
    return;
  }
  judged_ += window.size();
  last_sounding_.clear();
  if (kind == tail_window::sound) {
    sounded_before_ = sounded_;
    sounded_ = judged_;
    last_sounding_.assign(window.begin(), window.end());
  }
}

std::size_t tail_verdict::taken() const { return sounded_ == 0 || ended_ ? sounded_ : judged_; }

std::size_t continuing_frames(std::span<const float> recording, std::span<const float> tail) {
  if (tail.size() < shortest_tail_frames || !joins_recording(recording, tail.front())) return 0;
  tail_verdict verdict;
  while (!verdict.ended() && verdict.judged() < tail.size())
    verdict.add(tail.subspan(verdict.judged(), tail_window_length(verdict.judged(), tail.size())));
  return verdict.taken();
}

}  // namespace clipcorpus
