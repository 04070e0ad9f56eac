/*
 * Presents a planned WAV source as a complete file: a freshly built RIFF, RIFX or RF64 header
 * whose format chunk sits directly before the data chunk, then the source's sample bytes read on
 * demand, then zeros. canonical_header and canonical_view both size the data through
 * view_data_bytes, so the header's size fields agree with the view's length. For 64-bit integer
 * PCM the view keeps the upper 32 bits of each sample.
 */
#include "intake/wav_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace clipcorpus {

namespace {

// The largest 32-bit size field. RIFF and data sizes clamp to it, and in RF64 it tells readers
// that the real size lies in ds64.
constexpr std::uint64_t riff_limit = std::numeric_limits<std::uint32_t>::max();

// Appends header fields in the file's byte order; big selects RIFX's big-endian order.
struct header_writer {
  bool big = false;
  std::string bytes;

  void id(const char* four) { bytes.append(four, 4); }
  void number(std::uint64_t value, int width) {
    bytes.append(static_cast<std::size_t>(width), '\0');
    put(bytes.size() - static_cast<std::size_t>(width), value, width);
  }
  void put(std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      // For example, 0x1234 at width 2 is written as 34 12 little-endian and as 12 34 big-endian.
      const int shift = 8 * (big ? width - 1 - i : i);
      bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
  }
};

// The format chunk handed on; 64-bit integer PCM becomes 32-bit.
std::string format_chunk(const wav_plan& plan) {
  header_writer chunk{plan.big_endian, plan.format.chunk};
  // Rewrites the byte rate, block align and bits per sample in the copied body. For example, 2
  // channels at 48000 Hz give a block of 8 and a byte rate of 384000.
  if (plan.wide_pcm) {
    const std::uint64_t block = std::uint64_t{plan.format.channels} * 4;
    chunk.put(8, std::min(riff_limit, block * plan.format.frame_rate), 4);
    chunk.put(12, std::min<std::uint64_t>(0xFFFF, block), 2);
    chunk.put(14, 32, 2);
    if (plan.format.tag == tag_extensible) chunk.put(18, 32, 2);  // valid bits
  }
  return chunk.bytes;
}

}  // namespace

std::uint64_t view_data_bytes(const wav_plan& plan) {
  // Narrowing halves the sample bytes, so 1600 bytes of 64-bit PCM become 800; the fill of a cut
  // block is added after that.
  return (plan.wide_pcm ? plan.data_bytes / 2 : plan.data_bytes) + plan.fill_bytes;
}

std::string canonical_header(const wav_plan& plan) {
  const std::string format = format_chunk(plan);
  const std::uint64_t data = view_data_bytes(plan);
  const std::uint64_t format_span = 8 + format.size() + (format.size() & 1);
  // The RIFF size: "WAVE", the chunks, the data's pad byte.
  const std::uint64_t riff_size = 4 + format_span + 8 + data + (data & 1);
  // The ds64 chunk adds 36 bytes (an 8-byte header and a 28-byte body), so RF64 is chosen only
  // when the size including it overflows 32 bits. RIFX has no RF64 form, so its sizes clamp
  // instead.
  const bool rf64 = !plan.big_endian && riff_size + 36 > riff_limit;
  header_writer out{plan.big_endian, {}};
  out.id(plan.big_endian ? "RIFX" : rf64 ? "RF64" : "RIFF");
  if (rf64) {
    out.number(riff_limit, 4);
    out.id("WAVE");
    out.id("ds64");
    out.number(28, 4);
    out.number(riff_size + 36, 8);
    out.number(data, 8);
    out.number(plan.frames.value_or(0), 8);
    out.number(0, 4);  // no table
  } else {
    out.number(std::min(riff_limit, riff_size), 4);
    out.id("WAVE");
  }
  out.id("fmt ");
  out.number(format.size(), 4);
  out.bytes += format;
  // The format chunk's pad byte keeps the data chunk at an even offset.
  if (format.size() & 1) out.bytes.push_back('\0');
  out.id("data");
  out.number(rf64 ? riff_limit : std::min(riff_limit, data), 4);
  return out.bytes;
}

byte_source canonical_view(const wav_plan& plan, const read_function& read) {
  const std::uint64_t data = view_data_bytes(plan);
  // The file's own bytes; the fill that completes a cut block follows them.
  const std::uint64_t from_file = data - plan.fill_bytes;
  byte_source view;
  std::string header = canonical_header(plan);
  const std::uint64_t header_size = header.size();
  view.size = header_size + data + (data & 1);
  const std::uint64_t data_offset = plan.data_offset;
  const bool wide = plan.wide_pcm;
  // The upper half of a 64-bit sample comes first in a big-endian file.
  const std::size_t upper = plan.big_endian ? 0 : 4;
  view.read_at = [header = std::move(header), header_size, data, from_file, data_offset, wide, upper,
                  read](std::uint64_t offset, char* out, std::size_t count) {
    std::size_t done = 0;
    if (offset < header_size) {
      done = static_cast<std::size_t>(std::min<std::uint64_t>(count, header_size - offset));
      std::memcpy(out, header.data() + offset, done);
    }
    while (done < count && offset + done < header_size + from_file) {
      const std::uint64_t at = offset + done - header_size;
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, from_file - at));
      if (!wide) {
        const std::size_t got = read(data_offset + at, out + done, wanted);
        done += got;
        // A short source read ends the call early, and no zeros follow it, so a cut source shows
        // up as a short read rather than as silence.
        if (got < wanted) return done;
        continue;
      }
      // 4 view bytes a sample: read whole 8-byte samples, keep their upper half.
      std::array<char, 8192> samples{};
      const std::uint64_t first = at / 4;
      // At most 1024 samples are read per pass. For example, at=6 and wanted=4 give first=1 and
      // last=3, which are samples 1 and 2.
      const std::uint64_t last = std::min((at + wanted + 3) / 4, first + samples.size() / 8);
      const std::size_t got = read(data_offset + first * 8, samples.data(),
                                   static_cast<std::size_t>(last - first) * 8);
      const std::size_t whole = got / 8;
      std::size_t copied = 0;
      // byte/4 picks the sample, upper picks its half, and byte%4 picks the byte within that half.
      // Only samples that were read whole are copied.
      for (std::uint64_t byte = at; byte < at + wanted && (byte / 4 - first) < whole; ++byte)
        out[done + copied++] = samples[static_cast<std::size_t>((byte / 4 - first) * 8 + upper + byte % 4)];
      done += copied;
      if (whole < last - first) return done;
    }
    // The fill, then the data's pad byte.
    if (done < count && offset + done < header_size + data + (data & 1)) {
      // Zeros cover the fill and the pad byte, and they stop at the view's size.
      const std::size_t zeros = static_cast<std::size_t>(
          std::min<std::uint64_t>(count - done, header_size + data + (data & 1) - (offset + done)));
      std::memset(out + done, 0, zeros);
      done += zeros;
    }
    return done;
  };
  return view;
}

}  // namespace clipcorpus
