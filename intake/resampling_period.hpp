#pragma once
/// Where a long clip's resampling may be cut so that pieces resampled apart
/// give the very samples of one resampling from the start: libsoxr works in
/// blocks and filter phases that repeat every `period` input frames, so a
/// resampler started afresh at a multiple of the period, `settle` frames or
/// more before the first output kept, computes each kept output exactly as
/// the one from the start does.

#include <cstdint>
#include <optional>

namespace clipcorpus {

struct resampling_period {
  std::int64_t in_step = 0;   ///< input frames to one whole number of outputs
  std::int64_t out_step = 0;  ///< those outputs (in_step / out_step = rate / 22050)
  std::int64_t period = 0;    ///< input frames; a multiple of in_step
  std::int64_t settle = 0;    ///< input frames a fresh resampler needs before its outputs agree
};

/// The period for a source of `rate` frames a second, measured once a rate
/// and kept; none when none was found or the pieces did not agree bit for
/// bit in the check.
std::optional<resampling_period> period_of(int rate);

}  // namespace clipcorpus
