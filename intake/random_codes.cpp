#include "intake/random_codes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace clipcorpus {

namespace {

// Fewer codes than this say too little: 256 codes of loud noise may spread
// as widely as random ones.
constexpr std::uint64_t fewest_codes = 256;
// The codes of random bytes give a chi-square of 255 degrees of freedom
// (mean 255, deviation 22.6); more than five deviations above is a
// recording's uneven spread.
constexpr double most_uniform_spread = 255.0 + 5.0 * 22.6;
// Uniform values have a kurtosis of 1.8; speech, music and noise, even
// clipped, 2.4 or more.
constexpr double lowest_random_kurtosis = 1.5;
constexpr double highest_random_kurtosis = 2.15;
// Random bytes are uncorrelated: five deviations of a correlation of
// independent values.
constexpr double random_correlation_deviations = 5.0;
// In nats: the random end must be this much likelier random than the
// recording's own codes, against the recording's spread of codes.
constexpr double least_evidence = 40.0;
// How much of the end is looked at, and of the recording before a tail.
constexpr std::uint64_t examined_bytes = std::uint64_t{4} << 20;
constexpr std::uint64_t recording_bytes = std::uint64_t{1} << 20;
// In nats: what a frame must add to move the start of random bytes onto
// it; an unusual code at the recording's very end is no random byte.
constexpr double earlier_start_evidence = 2.0;
// How far before the point where the codes turn uniform random bytes may
// start: a few of their first codes may pass for the recording's.
constexpr std::uint64_t longest_step_back = 256;
// How far the start of random bytes may move once their values are asked,
// and the recording's frames before that its step is measured on (its
// very end: a fade or a pause moves by less than its speech).
constexpr std::uint64_t sharpened_frames = 64;
constexpr std::uint64_t step_frames = 256;
// The recording's end that the codes at the point found are judged against.
constexpr std::uint64_t recent_frames = 4096;

struct codes {
  std::vector<unsigned char> values;  ///< frame by frame, channel by channel
  std::uint64_t channels = 1;
  std::uint64_t frames() const { return values.size() / channels; }
};

// The codes of the whole frames in [from, to); `from` is a frame's start.
codes read_codes(bounded_reader& in, const code_layout& layout, std::uint64_t from, std::uint64_t to) {
  codes out;
  out.channels = layout.channels;
  const std::uint64_t frames = (to - from) / layout.frame;
  std::vector<char> block(static_cast<std::size_t>(std::max<std::uint64_t>(layout.frame, 65536 / layout.frame * layout.frame)));
  out.values.reserve(static_cast<std::size_t>(frames * layout.channels));
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min<std::uint64_t>(frames - done, block.size() / layout.frame);
    const std::size_t got = in.get(from + done * layout.frame, block.data(), static_cast<std::size_t>(count * layout.frame));
    const std::uint64_t whole = got / layout.frame;
    for (std::uint64_t frame = 0; frame < whole; ++frame)
      for (std::uint64_t channel = 0; channel < layout.channels; ++channel)
        out.values.push_back(static_cast<unsigned char>(
            block[static_cast<std::size_t>(frame * layout.frame + channel * layout.sample_bytes + layout.top)]));
    if (whole < count) break;
    done += count;
  }
  return out;
}

double spread(std::span<const unsigned char> values) {
  std::array<double, 256> counts{};
  for (const unsigned char value : values) counts[value] += 1.0;
  const double expected = static_cast<double>(values.size()) / 256.0;
  double chi_square = 0.0;
  for (const double count : counts) chi_square += (count - expected) * (count - expected) / expected;
  return chi_square;
}

// Whether `values` (whole frames) are what random bytes give.
bool looks_random(const code_layout& layout, std::span<const unsigned char> values) {
  if (values.size() < fewest_codes || spread(values) > most_uniform_spread) return false;
  if (!layout.linear) return true;
  const auto signed_value = [&](unsigned char code) {
    return layout.unsigned_code ? code - 128.0 : static_cast<double>(static_cast<signed char>(code));
  };
  double sum = 0.0;
  for (const unsigned char code : values) sum += signed_value(code);
  const auto count = static_cast<double>(values.size());
  const double mean = sum / count;
  double second = 0.0;
  double fourth = 0.0;
  double lagged = 0.0;
  const std::size_t channels = static_cast<std::size_t>(layout.channels);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double centred = signed_value(values[i]) - mean;
    second += centred * centred;
    fourth += centred * centred * centred * centred;
    if (i >= channels) lagged += centred * (signed_value(values[i - channels]) - mean);
  }
  if (second <= 0.0) return false;
  const double kurtosis = fourth * count / (second * second);
  const double correlation = lagged / second;
  return kurtosis >= lowest_random_kurtosis && kurtosis <= highest_random_kurtosis &&
         std::fabs(correlation) <= random_correlation_deviations / std::sqrt(count);
}

// The first frame from `from` on after which the codes to the end are spread
// as random bytes spread them (a chi-square within the bound, at least
// `fewest_codes` of them); `frames` when there is none.
std::uint64_t first_uniform_frame(const codes& seen, std::uint64_t from, std::uint64_t frames) {
  std::array<double, 256> counts{};
  double squares = 0.0;
  for (auto at = static_cast<std::size_t>(from * seen.channels); at < seen.values.size(); ++at) {
    squares += 2.0 * counts[seen.values[at]] + 1.0;
    counts[seen.values[at]] += 1.0;
  }
  for (std::uint64_t start = from; start < frames; ++start) {
    const auto left = static_cast<double>((frames - start) * seen.channels);
    if (left < fewest_codes) break;
    if (256.0 / left * squares - left <= most_uniform_spread) return start;
    for (std::uint64_t channel = 0; channel < seen.channels; ++channel) {
      const unsigned char code = seen.values[static_cast<std::size_t>(start * seen.channels + channel)];
      counts[code] -= 1.0;
      squares -= 2.0 * counts[code] + 1.0;
    }
  }
  return frames;
}

// A sample's value at full scale 1 from its bytes: the top two bytes of
// linear PCM, the laws decoded, floats within twice full scale (not a
// number: twice full scale).
double sample_value(const code_layout& layout, const unsigned char* sample) {
  const bool big = layout.top == 0;
  const auto byte = [&](std::uint64_t significance) {  // 0: the most significant
    return sample[big ? significance : layout.sample_bytes - 1 - significance];
  };
  switch (layout.encoding) {
    case tag_pcm:
      if (layout.unsigned_code) return (byte(0) - 128.0) / 128.0;
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(0) << 8 | byte(1))) / 32768.0;
    case tag_ulaw: return ulaw_sample(sample[0]);
    case tag_alaw: return alaw_sample(sample[0]);
    case tag_float: {
      double value = 0.0;
      if (layout.sample_bytes == 8) {
        std::uint64_t bits = 0;
        for (std::uint64_t i = 0; i < 8; ++i) bits = bits << 8 | byte(i);
        std::memcpy(&value, &bits, sizeof value);
      } else {
        std::uint32_t bits = 0;
        for (std::uint64_t i = 0; i < 4; ++i) bits = bits << 8 | byte(i);
        float single = 0.0f;
        std::memcpy(&single, &bits, sizeof single);
        value = single;
      }
      return std::isfinite(value) ? std::clamp(value, -2.0, 2.0) : 2.0;
    }
    default: return 0.0;
  }
}

// The start of the frame that holds `at`: a frame cut by a stale size is
// the tail's to judge.
std::uint64_t frame_start_at_or_before(std::uint64_t at, std::uint64_t data_offset, std::uint64_t frame) {
  return data_offset + (at - data_offset) / frame * frame;
}

std::uint64_t frame_start_at_or_after(std::uint64_t at, std::uint64_t data_offset, std::uint64_t frame) {
  const std::uint64_t into = at - data_offset;
  return data_offset + (into + frame - 1) / frame * frame;
}

// The start of random bytes moved, within a few frames, onto where the
// samples' values turn random too: a recording's last frames move by steps
// of its own size, random bytes jump across the range. Frame `start` of
// `seen` (read from `from`) is where the codes alone put it.
std::uint64_t sharpened_start(bounded_reader& in, const code_layout& layout, std::uint64_t from, const codes& seen,
                              const std::array<double, 256>& code_evidence, std::uint64_t start,
                              std::uint64_t lowest) {
  const std::uint64_t frames = seen.frames();
  const std::uint64_t low = start - std::min(start - lowest, sharpened_frames);
  const std::uint64_t high = std::min(frames, start + sharpened_frames);
  const std::uint64_t reference = low - std::min(low - lowest, step_frames);
  if (low - reference < 16) return start;
  std::vector<unsigned char> bytes(static_cast<std::size_t>((high - reference) * layout.frame));
  if (in.get(from + reference * layout.frame, reinterpret_cast<char*>(bytes.data()), bytes.size()) != bytes.size())
    return start;
  const std::size_t channels = static_cast<std::size_t>(layout.channels);
  std::vector<double> value(static_cast<std::size_t>(high - reference) * channels);
  for (std::size_t frame = 0; frame < value.size() / channels; ++frame)
    for (std::size_t channel = 0; channel < channels; ++channel)
      value[frame * channels + channel] =
          sample_value(layout, bytes.data() + frame * layout.frame + channel * layout.sample_bytes);
  // The recording's own step, from its frames before the frames judged.
  double steps = 0.0;
  const std::size_t judged_from = static_cast<std::size_t>(low - reference) * channels;
  for (std::size_t i = channels; i < judged_from; ++i) steps += std::fabs(value[i] - value[i - channels]);
  const double step = std::max(steps / static_cast<double>(judged_from - channels), 1.0 / 32768.0);
  double sum = 0.0;
  double best = 0.0;
  std::uint64_t best_start = high;
  for (std::uint64_t frame = high; frame-- > low;) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const std::size_t at = static_cast<std::size_t>(frame - reference) * channels + channel;
      const double jump = std::min(std::fabs(value[at] - value[at - channels]), 1.999);
      // Random against the recording: the step between two uniform values,
      // against a Laplacian of the recording's step.
      sum += code_evidence[seen.values[static_cast<std::size_t>(frame) * channels + channel]] +
             std::log((2.0 - jump) / 4.0) - (-std::log(2.0 * step) - jump / step);
    }
    if (sum > best + earlier_start_evidence) {
      best = sum;
      best_start = frame;
    }
  }
  return best_start;
}

}  // namespace

std::optional<code_layout> codes_of(const wav_format& format, bool big_endian) {
  const std::uint64_t frame = frame_bytes(format);
  if (frame == 0 || format.channels == 0) return std::nullopt;
  code_layout layout;
  layout.frame = frame;
  layout.channels = format.channels;
  layout.sample_bytes = frame / format.channels;
  layout.top = big_endian ? 0 : layout.sample_bytes - 1;
  layout.linear = format.encoding == tag_pcm;
  layout.unsigned_code = format.encoding == tag_pcm && format.bits <= 8;
  layout.encoding = format.encoding;
  return layout;
}

code_layout bytes_as_codes() { return {1, 1, 0, 1, false, false, 0}; }

bool random_after_recording(bounded_reader& in, const code_layout& layout, std::uint64_t data_offset,
                            std::uint64_t begin, std::uint64_t end) {
  begin = frame_start_at_or_before(begin, data_offset, layout.frame);
  if (begin >= end) return false;
  const codes tail = read_codes(in, layout, begin, std::min(end, begin + examined_bytes / layout.frame * layout.frame));
  if (!looks_random(layout, tail.values)) return false;
  const std::uint64_t from =
      frame_start_at_or_after(begin > data_offset + recording_bytes ? begin - recording_bytes : data_offset,
                              data_offset, layout.frame);
  const codes recording = read_codes(in, layout, from, begin);
  return recording.values.size() >= fewest_codes && !looks_random(layout, recording.values);
}

std::uint64_t start_of_random_end(bounded_reader& in, const code_layout& layout, std::uint64_t data_offset,
                                  std::uint64_t begin, std::uint64_t end) {
  const std::uint64_t frame = layout.frame;
  const std::uint64_t from = frame_start_at_or_after(
      std::max(data_offset, end > examined_bytes ? end - examined_bytes : 0), data_offset, frame);
  if (from >= end) return end;
  const codes seen = read_codes(in, layout, from, end);
  const std::uint64_t frames = seen.frames();
  if (frames * layout.channels < 2 * fewest_codes) return end;

  // How much likelier random each code is than the recording's own: first
  // against the spread of codes over all that is looked at, then against
  // the recording's last frames before the point found, which a fade or a
  // pause makes unlike the rest.
  const std::uint64_t first_allowed =
      begin > from ? (std::max(from, frame_start_at_or_before(begin, data_offset, frame)) - from) / frame : 0;
  // A code's share among the frames [first, last), smoothed so that none is 0.
  const auto shares = [&](std::uint64_t first, std::uint64_t last) {
    std::array<double, 256> share{};
    for (auto at = static_cast<std::size_t>(first * layout.channels); at < last * layout.channels; ++at)
      share[seen.values[at]] += 1.0;
    const auto total = static_cast<double>((last - first) * layout.channels);
    for (double& count : share) count = (count + 0.5) / (total + 128.0);
    return share;
  };
  const std::array<double, 256> everywhere = shares(0, frames);
  std::array<double, 256> evidence{};
  for (std::size_t code = 0; code < 256; ++code) evidence[code] = std::log(1.0 / 256.0) - std::log(everywhere[code]);
  const auto likeliest_start = [&](std::uint64_t lowest, double& best) {
    double sum = 0.0;
    best = 0.0;
    std::uint64_t best_start = frames;
    for (std::uint64_t start = frames; start-- > lowest;) {
      for (std::uint64_t channel = 0; channel < layout.channels; ++channel)
        sum += evidence[seen.values[static_cast<std::size_t>(start * layout.channels + channel)]];
      // A frame earlier only on more evidence than a frame gives by chance.
      if (sum > best + earlier_start_evidence) {
        best = sum;
        best_start = start;
      }
    }
    return best_start;
  };
  double best = 0.0;
  std::uint64_t best_start = likeliest_start(first_allowed, best);
  if (best_start > first_allowed && best_start < frames) {
    const std::uint64_t recent_from = best_start - std::min(best_start - first_allowed, recent_frames);
    const std::array<double, 256> recent = shares(recent_from, best_start);
    for (std::size_t code = 0; code < 256; ++code)
      evidence[code] = std::log(1.0 / 256.0) - std::log(0.5 * recent[code] + 0.5 * everywhere[code]);
    best_start = likeliest_start(recent_from, best);
  }
  if (best < least_evidence || best_start == 0) return end;
  // Frames of the recording unlike its own past (a scream, a fade) may lie
  // before the random bytes: the start moves on to the first frame from
  // which the codes are spread as random ones are, then back onto the
  // frames just before it that are likelier random than the recording's.
  if (const std::uint64_t spread_from = first_uniform_frame(seen, best_start, frames); spread_from > best_start) {
    if (spread_from >= frames) return end;
    const std::uint64_t recent_from = spread_from - std::min(spread_from - first_allowed, recent_frames);
    const std::array<double, 256> recent = shares(recent_from, spread_from);
    for (std::size_t code = 0; code < 256; ++code) evidence[code] = std::log(1.0 / 256.0) - std::log(recent[code]);
    best_start = likeliest_start(spread_from - std::min(spread_from - first_allowed, longest_step_back), best);
  }
  if (best_start < frames && best_start > first_allowed)
    best_start = sharpened_start(in, layout, from, seen, evidence, best_start, first_allowed);
  const std::span<const unsigned char> values(seen.values);
  const auto split = static_cast<std::size_t>(best_start * layout.channels);
  if (!looks_random(layout, values.subspan(split)) || looks_random(layout, values.first(split)) ||
      split < fewest_codes)
    return end;
  return from + best_start * frame;
}

}  // namespace clipcorpus
