#include "fuzz/container_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "intake/wav_container.hpp"

namespace clipcorpus::fuzz {

namespace {

// Where the model finds the format chunk and the samples.
struct model_reading {
  bool found = false;
  std::uint64_t format_offset = 0;  ///< of the format chunk's body
  std::uint64_t data_offset = 0;
  std::uint64_t data_span = 0;      ///< before trimming to whole frames
};

// The rules, one by one, over the whole file.
model_reading model(std::string_view f) {
  const std::uint64_t n = f.size();
  bool big = false;
  const auto u32 = [&](std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(f[static_cast<std::size_t>(at) + static_cast<std::size_t>(big ? i : 3 - i)]);
      v = (v << 8) | byte;
    }
    return v;
  };
  const auto text = [&](std::uint64_t at, std::uint64_t count) {
    return at + count <= n ? f.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count))
                           : std::string_view();
  };
  model_reading none;

  // An ID3v2 tag in front: skipped by the size its header gives.
  std::uint64_t s = 0;
  if (text(0, 3) == "ID3" && n >= 10) {
    bool synchsafe = true;
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
      synchsafe = synchsafe && (static_cast<unsigned char>(f[i]) & 0x80) == 0;
      size = size * 128 + (static_cast<unsigned char>(f[i]) & 0x7F);
    }
    if (synchsafe) s = 10 + size + ((static_cast<unsigned char>(f[5]) & 0x10) ? 10 : 0);
  }
  const std::string_view id = text(s, 4);
  if ((id != "RIFF" && id != "RIFX" && id != "RF64") || text(s + 8, 4) != "WAVE") return none;
  big = id == "RIFX";
  const bool rf64 = id == "RF64";
  std::uint64_t riff_end = s + 8 + u32(s + 4);

  const auto printable = [&](std::uint64_t at) {
    for (std::uint64_t i = at; i < at + 4; ++i)
      if (f[static_cast<std::size_t>(i)] < 0x20 || f[static_cast<std::size_t>(i)] > 0x7E) return false;
    return true;
  };
  const auto is_chunk = [&](std::uint64_t at) {
    if (at + 8 > n || !printable(at)) return false;
    return text(at, 4) == "data" || at + 8 + u32(at + 4) <= n;
  };
  const auto is_tag = [&](std::uint64_t at) {
    return (text(at, 3) == "TAG" && n - at == 128) || text(at, 3) == "ID3";
  };

  model_reading found;
  bool have_format = false;
  bool have_data = false;
  std::optional<std::uint64_t> ds64_data;
  for (std::uint64_t at = s + 12; at < n;) {
    if (at + 8 > n) {
      if (!have_data) return none;
      break;
    }
    if (have_data && !is_chunk(at)) break;
    const std::string_view chunk = text(at, 4);
    std::uint64_t size = u32(at + 4);
    const std::uint64_t body = at + 8;
    if (chunk == "fmt " && !have_format) {
      have_format = true;
      found.format_offset = body;
    } else if (rf64 && chunk == "ds64" && size >= 16 && body + 16 <= n) {
      riff_end = s + 8 + (std::uint64_t{u32(body + 4)} << 32 | u32(body));
      ds64_data = std::uint64_t{u32(body + 12)} << 32 | u32(body + 8);
    } else if (chunk == "data" && !have_data) {
      have_data = true;
      found.data_offset = body;
      const std::uint64_t left = body <= n ? n - body : 0;
      const bool unknown = size == 0xFFFFFFFF && !(rf64 && ds64_data);
      if (rf64 && size == 0xFFFFFFFF && ds64_data) size = *ds64_data;
      if (unknown || (size == 0 && left > 0) || size > left) {
        found.data_span = left;
        break;
      }
      found.data_span = size;
      const std::uint64_t end = body + size;
      const std::uint64_t padded = end + (size & 1);
      if (end == riff_end && padded < n && !is_chunk(end) && !is_chunk(padded) && !is_tag(end) &&
          !is_tag(padded)) {
        found.data_span = left;
        break;
      }
    }
    std::uint64_t next = body + size + (size & 1);
    if ((size & 1) && next < n && !is_chunk(next) && is_chunk(body + size)) next = body + size;
    if (next <= at) break;
    at = next;
  }
  found.found = have_format && have_data;
  return found.found ? found : none;
}

std::uint64_t frame_bytes(const wav_format& format) {
  switch (format.encoding) {
    case tag_pcm:
    case tag_float: return std::uint64_t{format.channels} * ((format.bits + 7u) / 8u);
    case tag_alaw:
    case tag_ulaw: return format.channels;
    default: return 0;
  }
}

bool is_format_refusal(const std::string& why) {
  for (const char* container_level : {"no format chunk", "no data chunk", "not a WAV file",
                                      "the file is empty", "the file ends inside its header"})
    if (why.rfind(container_level, 0) == 0) return false;
  return true;
}

}  // namespace

std::string check_container_input(std::string_view input) {
  // Every read the walk makes lies inside the file.
  const byte_reader read = [input](std::uint64_t offset, char* out, std::size_t count) {
    if (count == 0 || offset >= input.size() || count > input.size() - offset) std::abort();
    return input.copy(out, count, static_cast<std::size_t>(offset));
  };
  const container_reading walked = read_container(input.size(), read);
  const model_reading expected = model(input);
  if (!walked.plan) {
    if (walked.refusal.empty()) return "refused without a reason";
    if (expected.found && !is_format_refusal(walked.refusal))
      return "refused a file whose format and samples can be found: " + walked.refusal;
    return {};
  }
  if (!expected.found) return "found samples the model does not find";
  const wav_plan& plan = *walked.plan;
  if (plan.data_offset != expected.data_offset) return "the samples start elsewhere";
  const std::uint64_t frame = frame_bytes(plan.format);
  const std::uint64_t bytes = frame > 0 ? expected.data_span / frame * frame : expected.data_span;
  if (plan.data_bytes != bytes)
    return "the walk takes " + std::to_string(plan.data_bytes) + " sample bytes, the model " +
           std::to_string(bytes);
  if (plan.format.chunk.size() < 16) return "a format chunk shorter than 16 bytes is handed on";
  if (input.substr(static_cast<std::size_t>(expected.format_offset), 16) != plan.format.chunk.substr(0, 16))
    return "the format handed on is not the file's";
  return {};
}

}  // namespace clipcorpus::fuzz
