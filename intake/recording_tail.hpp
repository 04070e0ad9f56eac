#pragma once
/// The rule for bytes past a data size that a recorder may never have
/// patched: decoded in the clip's own format, they are taken as samples
/// only while they continue the recording. Padding, tags and random bytes
/// never do; where the evidence is unclear, nothing is taken.

#include <cstddef>
#include <span>
#include <vector>

namespace clipcorpus {

/// A tail is judged in windows of this many frames (the last one up to
/// twice as long); a tail shorter than `shortest_tail_frames` is never
/// taken.
inline constexpr std::size_t tail_window_frames = 512;
inline constexpr std::size_t shortest_tail_frames = 64;
inline constexpr std::size_t tail_piece_frames = 64;

/// What one window of a tail sounds like.
enum class tail_window {
  sound,    ///< sample-to-sample correlation of 0.5 or more, within full scale
  pause,    ///< below -40 dBFS, or noise below -15 dBFS: silence, room tone, a fricative
  foreign,  ///< anything else: loud noise, random bytes, a DC step or offset, samples out of range
};

/// Judges one window of mono samples at full scale 1.0.
tail_window judge_window(std::span<const float> window);

/// Whether a tail whose first sample is `first` joins the last frames of
/// `recording` without a step larger than four times its largest (or than
/// 1/64 of full scale, whichever is more). An empty recording joins all.
bool joins_recording(std::span<const float> recording, float first);

/// The length of the window that starts `taken` frames into a tail of
/// `tail_frames`.
std::size_t tail_window_length(std::size_t taken, std::size_t tail_frames);

/// A tail judged window by window, in order.
class tail_verdict {
 public:
  /// Judges the next window; windows after a foreign one change nothing.
  void add(std::span<const float> window);
  /// The frames taken: none unless a window sounded; then every window
  /// judged, or, once a foreign window ended the tail, those up to the last
  /// that sounded (a pause just before foreign bytes may be their start),
  /// less its last pieces of 64 frames that are foreign themselves when
  /// the foreign window follows it right away (all of it, when what is
  /// left holds no piece that sounds).
  std::size_t taken() const;
  bool ended() const { return ended_; }
  std::size_t judged() const { return judged_; }

 private:
  std::size_t judged_ = 0;
  std::size_t sounded_ = 0;
  std::size_t sounded_before_ = 0;  ///< `sounded_` before the last window that sounded
  bool ended_ = false;
  std::vector<float> last_sounding_;  ///< the window just judged, when it sounded
};

/// How many frames at the start of `tail` continue `recording`, whose last
/// frames it follows (both mono at full scale 1.0; `recording` may be
/// empty): none unless the tail is long enough and joins the recording;
/// then as tail_verdict::taken says.
std::size_t continuing_frames(std::span<const float> recording, std::span<const float> tail);

}  // namespace clipcorpus
