#include "intake/source_acceptance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "common/failure.hpp"
#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_lock.hpp"
#include "intake/wav_view.hpp"

namespace clipcorpus {

namespace {

// What the user can do about a clip the corpus does not take as it is.
constexpr std::string_view next_step =
    "; convert it to 16-bit PCM WAV (for example with sox or ffmpeg) or remove its line from the "
    "metadata file";

[[noreturn]] void refuse(const std::string& source_label, const std::string& why) {
  fail("cannot decode clip " + source_label + ": " + why + std::string(next_step));
}

// A clip no conversion to another format would help with.
[[noreturn]] void refuse_as_it_is(const std::string& source_label, const std::string& why) {
  fail("cannot decode clip " + source_label + ": " + why);
}

// libsndfile keeps the error of a failed open in one global; opens are
// serialized so that its text belongs to the open that failed.
// `failure` gets libsndfile's text of a failed open, read under the same lock.
SNDFILE* open_for_reading(byte_source& source, SF_INFO& info, std::string& failure) {
  SF_VIRTUAL_IO io = byte_source_io();
  source.position = 0;
  const std::lock_guard lock(sndfile_open_mutex());
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
  if (file == nullptr) failure = sf_strerror(nullptr);
  return file;
}

// The encoding of a format chunk, as a user knows it.
std::string encoding_name(const wav_format& format) {
  switch (format.encoding) {
    case tag_pcm: return std::to_string(format.bits) + "-bit PCM";
    case tag_float: return std::to_string(format.bits) + "-bit float";
    case tag_alaw: return "A-law";
    case tag_ulaw: return "\xC2\xB5-law";
    case tag_ima_adpcm: return "IMA ADPCM";
    case tag_ms_adpcm: return "MS ADPCM";
    case tag_gsm610: return "GSM 6.10";
    case tag_nms_adpcm: return "NMS ADPCM";
    case tag_g721: return "G.721 ADPCM";
    default: return "audio";
  }
}

// libsndfile's refusal of a view whose format the walk took, in the
// program's words: what the format is, and libsndfile's text where it says
// more than that something failed.
std::string library_refusal(const wav_format& format, const std::string& text) {
  std::string why = "libsndfile cannot decode its " + encoding_name(format) + " samples (" +
                    std::to_string(format.channels) + (format.channels == 1 ? " channel, " : " channels, ") + std::to_string(format.bits) +
                    " bits, blocks of " + std::to_string(format.block_align) + " bytes)";
  const bool says_more = !text.empty() && text.find("nternal error") == std::string::npos &&
                         text.find("Unspecified") == std::string::npos;
  return says_more ? why + ": " + text : why;
}

}  // namespace

void accept_source(std::uint64_t size, const read_function& read, std::span<char> read_block,
                   const std::string& source_label, accepted_source& accepted) {
  container_reading container = read_container(size, read);
  if (!container.plan) refuse(source_label, container.refusal);
  wav_plan& plan = *container.plan;
  // RIFX has no 64-bit sizes: past 4 GiB, libsndfile would stop at what its
  // RIFF size counts and the rest of the clip would be lost.
  if (const std::uint64_t data = view_data_bytes(plan);
      plan.big_endian && canonical_header(plan).size() - 8 + data + (data & 1) > 0xFFFFFFFFu)
    refuse(source_label, "a RIFX file of more than 4 GiB of samples is not supported");

  accepted.bytes = std::make_unique<byte_source>(canonical_view(plan, read));
  accepted.bytes->buffer = read_block;
  SF_INFO& info = accepted.info;
  std::string library_failure;
  accepted.file.reset(open_for_reading(*accepted.bytes, info, library_failure));
  if (!accepted.file) refuse(source_label, library_refusal(plan.format, library_failure));
  // The walk checked the format; libsndfile must have read the same.
  if (info.channels != plan.format.channels ||
      info.samplerate != static_cast<int>(plan.format.frame_rate) || info.frames < 0)
    refuse(source_label, "libsndfile reads another format from it");
  if (plan.frames)
    info.frames = std::min(info.frames, static_cast<sf_count_t>(std::min<std::uint64_t>(
                                            *plan.frames, std::uint64_t{INT64_MAX})));
  // A WAV file's sizes count 4 GiB at most, and trainers read few RF64 files.
  const double target_frames =
      std::ceil(static_cast<double>(info.frames) * target_frame_rate / info.samplerate) + 1;
  if (44 + 2 * target_frames > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    refuse_as_it_is(source_label, "its target would pass the 4 GiB a WAV file can hold (more than about 27 hours "
                         "at 22050 frames per second); split the recording");
}

}  // namespace clipcorpus
