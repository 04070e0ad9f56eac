#include "fuzz/container_check.hpp"

#include <cstdint>
#include <cstdlib>

#include "intake/wav_container.hpp"

namespace clipcorpus::fuzz {

namespace {

// More frames a byte than any encoding holds (4-bit codecs hold 2, 2-bit
// NMS ADPCM 4): a bound that a walk counting past its bytes still breaks.
constexpr std::uint64_t most_frames_per_byte = 8;

}  // namespace

std::string check_container_input(std::string_view input) {
  // Every read the walk makes lies inside the file.
  const byte_reader read = [input](std::uint64_t offset, char* out, std::size_t count) {
    if (count == 0 || offset >= input.size() || count > input.size() - offset) std::abort();
    return input.copy(out, count, static_cast<std::size_t>(offset));
  };
  const container_reading walked = read_container(input.size(), read);
  if (!walked.plan) return walked.refusal.empty() ? "refused without a reason" : "";
  if (!walked.refusal.empty()) return "a plan with a refusal";
  const wav_plan& plan = *walked.plan;
  const std::uint64_t size = input.size();
  if (plan.data_offset > size || plan.data_bytes > size - plan.data_offset)
    return "the samples lie past the end of the file";
  const wav_format& format = plan.format;
  if (format.channels == 0) return "a plan without channels";
  if (format.chunk.size() < 16) return "a format chunk shorter than 16 bytes is handed on";
  if (input.find(std::string_view(format.chunk).substr(0, 16)) == std::string_view::npos)
    return "the format handed on is not the file's";
  if (const std::uint64_t frame = frame_bytes(format); frame > 0) {
    if (!plan.frames || *plan.frames * frame != plan.data_bytes)
      return "the samples are not whole frames of the format";
  }
  if (plan.frames && *plan.frames > (plan.data_bytes + 1) * most_frames_per_byte)
    return "more frames than the sample bytes hold";
  if (plan.fill_bytes > 0 && (format.block_align == 0 || plan.fill_bytes >= format.block_align))
    return "a fill longer than a block";
  if (plan.mends >> 12) return "an unnamed mend";
  // The walk is a function of the bytes.
  const container_reading again = read_container(input.size(), read);
  if (!again.plan || again.plan->data_offset != plan.data_offset || again.plan->data_bytes != plan.data_bytes ||
      again.plan->mends != plan.mends)
    return "a second walk gives another plan";
  return {};
}

}  // namespace clipcorpus::fuzz
