#include "intake/sample_end.hpp"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <vector>

#include "intake/random_codes.hpp"

namespace clipcorpus {

namespace {

// After a correct end, bytes this few before a tag or chunk, or after a pad
// byte, are junk or padding, not a recording going on: a recorder writes
// blocks.
constexpr std::uint64_t fewest_tail_bytes_before_a_trailer = 16;
// A value writers pad with (zeros, erased flash, XMODEM's end of file)
// throughout, no longer than a sector: padding after a correct end. Longer,
// or of another value, it is the recording's (a stale header over digital
// silence).
constexpr std::uint64_t longest_padding = 512;
// Float recordings keep some headroom over full scale, never this much;
// random bytes read as floats are mostly far outside it, or not numbers.
constexpr double largest_float = 64.0;

bool padding_throughout(bounded_reader& in, std::uint64_t from, std::uint64_t to) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 65536)));
  char first = 0;
  if (in.get(from, &first, 1) != 1 || !is_padding_value(static_cast<unsigned char>(first))) return false;
  for (std::uint64_t at = from; at < to;) {
    const std::size_t got = in.get(at, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at)));
    if (got == 0) return false;
    if (!std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got), [&](char c) { return c == first; }))
      return false;
    at += got;
  }
  return true;
}

// The first frame in [begin, end) of float samples that holds one that is
// not a number or lies out of any recording's range; `end` when none does.
std::uint64_t end_of_plausible_floats(bounded_reader& in, const sample_layout& layout, std::uint64_t begin,
                                      std::uint64_t end) {
  const wav_format& format = layout.format;
  const std::uint64_t frame = frame_bytes(format);
  if (format.encoding != tag_float || frame == 0) return end;
  const std::uint64_t width = format.bits / 8;
  // From the frame the stale size cuts: its bytes past the size are the tail's.
  begin = layout.data_offset + (begin - layout.data_offset) / frame * frame;
  std::vector<char> block(static_cast<std::size_t>(65536 / frame * frame));
  for (std::uint64_t at = begin; at + frame <= end;) {
    const std::size_t got =
        in.get(at, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), (end - at) / frame * frame)));
    if (got < frame) break;
    for (std::size_t offset = 0; offset + frame <= got; offset += static_cast<std::size_t>(frame)) {
      for (std::uint64_t sample = 0; sample < format.channels; ++sample) {
        const char* bytes = block.data() + offset + sample * width;
        double value = 0.0;
        if (width == 8) {
          const std::uint64_t bits = layout.order.at64(bytes);
          std::memcpy(&value, &bits, sizeof value);
        } else {
          const std::uint32_t bits = layout.order.at(bytes, 4);
          float single = 0.0f;
          std::memcpy(&single, &bits, sizeof single);
          value = single;
        }
        if (!std::isfinite(value) || std::fabs(value) > largest_float) return at + offset;
      }
    }
    at += got / frame * frame;
  }
  return end;
}

}  // namespace

sample_end end_of_unknown_size(bounded_reader& in, const sample_layout& layout, std::uint64_t file_size) {
  const trailer_cut cut = end_before_trailers(in, layout, layout.data_offset, file_size);
  std::uint64_t end = cut.end;
  if (const auto codes = codes_of(layout.format, layout.order.big))
    end = start_of_random_end(in, *codes, layout.data_offset, layout.data_offset, end);
  end = end_of_valid_blocks(in, layout.format, layout.data_offset, layout.data_offset, end);
  return {end, cut.end};
}

std::uint64_t end_of_stale_size(bounded_reader& in, const sample_layout& layout, std::uint64_t declared_end,
                                std::uint64_t file_size) {
  if (declared_end >= file_size) return declared_end;
  // The pad byte of an odd size is judged as no part of a tail; taken, the
  // tail starts at it (it is a sample then).
  std::uint64_t judged_from = declared_end;
  char pad = 1;
  if ((declared_end - layout.data_offset) % 2 == 1 && in.get(declared_end, &pad, 1) == 1 && pad == 0) ++judged_from;
  const trailer_cut cut = end_before_trailers(in, layout, judged_from, file_size);
  std::uint64_t end = cut.end;
  const std::uint64_t tail = end - std::min(end, judged_from);
  // A few bytes after a pad byte are a stray write, not a recording going on.
  const bool after_pad = judged_from > declared_end;
  if (tail == 0 || ((cut.structure || after_pad) && tail < fewest_tail_bytes_before_a_trailer)) return declared_end;
  if (tail <= longest_padding && padding_throughout(in, judged_from, end)) return declared_end;
  if (const auto codes = codes_of(layout.format, layout.order.big)) {
    if (random_after_recording(in, *codes, layout.data_offset, declared_end, end)) return declared_end;
    end = start_of_random_end(in, *codes, layout.data_offset, declared_end, end);
  } else if (random_after_recording(in, bytes_as_codes(), layout.data_offset, judged_from, end)) {
    // A codec's bytes spread widely, but not as evenly as random ones.
    return declared_end;
  }
  end = end_of_plausible_floats(in, layout, declared_end, end);
  return std::max(declared_end, end_of_valid_blocks(in, layout.format, layout.data_offset, declared_end, end));
}

}  // namespace clipcorpus
