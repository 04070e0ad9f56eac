#include "fuzz/clip_check.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/failure.hpp"
#include "intake/sample_pipeline.hpp"
#include "tools/memory_conversion.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/source_acceptance.hpp"
#include "intake/stale_tail.hpp"
#include "intake/wav_container.hpp"
#include "intake/wav_view.hpp"

namespace clipcorpus::fuzz {

namespace {

const std::string clip_label = "'clip.wav'";

// Past this many target frames (about three minutes) an input is passed
// over: a fuzz run should try many inputs, not convert a few long ones.
constexpr double most_target_frames = 1 << 22;
constexpr sf_count_t most_source_samples = sf_count_t{1} << 24;

// What libsndfile itself reads from the canonical view of the bytes,
// written out as a file, apart from the pipeline.
struct source_reading {
  container_reading container;
  std::string view;  ///< the canonical view as a file
  bool opened = false;
  bool too_long = false;
  SF_INFO info{};
  sf_count_t frames = 0;
  bool read_error = false;
  std::vector<short> mono_pcm16;  ///< the samples of a mono 16-bit source
};

struct closer {
  SNDFILE* file;
  ~closer() {
    if (file != nullptr) sf_close(file);
  }
};

bool is_mono_pcm16(const SF_INFO& info) {
  return info.channels == 1 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

read_function reader_of(std::string_view bytes) {
  return [bytes](std::uint64_t offset, char* out, std::size_t size) {
    if (offset >= bytes.size()) return std::size_t{0};
    return bytes.copy(out, size, static_cast<std::size_t>(offset));
  };
}

source_reading read_source(std::string_view bytes) {
  source_reading reading;
  const read_function read = reader_of(bytes);
  reading.container = read_container(bytes.size(), read);
  if (!reading.container.plan) return reading;
  take_continuing_tail(*reading.container.plan, read, {});
  const wav_plan& plan = *reading.container.plan;
  const std::uint64_t view_size = canonical_header(plan).size() + view_data_bytes(plan);
  if (view_size > std::uint64_t{1} << 26) {
    reading.too_long = true;
    return reading;
  }
  byte_source view = canonical_view(plan, read);
  reading.view.resize(static_cast<std::size_t>(view.size));
  reading.view.resize(view.read_at(0, reading.view.data(), reading.view.size()));

  SF_VIRTUAL_IO io = byte_source_io();
  byte_source stream = memory_byte_source(reading.view);
  closer file{sf_open_virtual(&io, SFM_READ, &reading.info, &stream)};
  if (file.file == nullptr) return reading;
  reading.opened = true;
  const SF_INFO& info = reading.info;
  if (info.channels < 1 || info.samplerate < 1 || info.frames < 0 ||
      info.frames > most_source_samples / info.channels ||
      static_cast<double>(info.frames) * target_frame_rate / info.samplerate > most_target_frames) {
    reading.too_long = true;
    return reading;
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  // Never more than the frames the bytes hold (a cut block is not read at
  // all: libsndfile 1.2.2's NMS ADPCM decoder writes past its buffer on one).
  const sf_count_t limit = plan.frames ? std::min(static_cast<sf_count_t>(*plan.frames), info.frames)
                                       : info.frames;
  const auto next = [&](sf_count_t most) { return std::min(most, limit - reading.frames); };
  constexpr sf_count_t block = 1000;
  if (is_mono_pcm16(info)) {
    std::vector<short> buffer(block);
    for (sf_count_t got; (got = sf_readf_short(file.file, buffer.data(), next(block))) > 0;) {
      reading.mono_pcm16.insert(reading.mono_pcm16.end(), buffer.begin(), buffer.begin() + got);
      reading.frames += got;
    }
  } else {
    std::vector<float> buffer(static_cast<std::size_t>(block) * channels);
    for (sf_count_t got; (got = sf_readf_float(file.file, buffer.data(), next(block))) > 0;)
      reading.frames += got;
  }
  reading.read_error = sf_error(file.file) != SF_ERR_NO_ERROR;
  return reading;
}

bool usable(const source_reading& source) {
  const int container = source.info.format & SF_FORMAT_TYPEMASK;
  return source.opened && !source.read_error && source.info.channels >= 1 &&
         (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
          container == SF_FORMAT_RF64);
}

std::string check_target(const std::vector<char>& target, const source_reading& source) {
  SF_VIRTUAL_IO io = byte_source_io();
  byte_source stream = memory_byte_source(std::string_view(target.data(), target.size()));
  SF_INFO info{};
  closer file{sf_open_virtual(&io, SFM_READ, &info, &stream)};
  if (file.file == nullptr) return std::string("the target does not open: ") + sf_strerror(nullptr);
  if (info.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16) || info.channels != 1 ||
      info.samplerate != target_frame_rate)
    return "the target is not mono 16-bit PCM WAV at 22050";
  // A plain 44-byte header and the samples, nothing else.
  if (target.size() != 44 + 2 * static_cast<std::size_t>(info.frames))
    return "the target's size does not match its frames";

  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  if (sf_readf_short(file.file, samples.data(), info.frames) != info.frames)
    return "the target's samples do not read back";

  const double source_frames = static_cast<double>(source.frames);
  const double expected = source_frames * target_frame_rate / source.info.samplerate;
  if (std::fabs(static_cast<double>(info.frames) - expected) > 1.0)
    return "the target holds " + std::to_string(info.frames) + " frames for " +
           std::to_string(source.frames) + " source frames at " +
           std::to_string(source.info.samplerate);
  if (source.info.samplerate == target_frame_rate && is_mono_pcm16(source.info) &&
      samples != source.mono_pcm16)
    return "a mono 16-bit source at 22050 does not come out sample for sample";
  return {};
}

}  // namespace

bool clip_input_converts(std::string_view input) {
  const source_reading source = read_source(input);
  if (source.too_long) return false;
  try {
    convert_wav_in_memory(input, clip_label);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string check_clip_input(std::string_view input) {
  const source_reading source = read_source(input);
  if (source.too_long) return {};
  if (source.opened && source.frames > source.info.frames)
    return "libsndfile reads more frames than it reports";
  if (!source.container.plan && source.container.refusal.empty())
    return "the container walk refused without a reason";

  std::vector<char> target;
  std::string failure;
  try {
    target = convert_wav_in_memory(input, clip_label);
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  if (usable(source) && !failure.empty())
    return "a source that libsndfile reads failed to convert: " + failure;
  if (!usable(source) && failure.empty()) return "a source that is not usable converted";
  if (!failure.empty()) {
    if (failure.find(clip_label) == std::string::npos)
      return "the failure does not name the clip: " + failure;
    return {};
  }
  if (std::string problem = check_target(target, source); !problem.empty()) return problem;
  if (convert_wav_in_memory(input, clip_label) != target)
    return "a second conversion gives other bytes";
  // The view holds all the clip is: written out as a file, it gives the same
  // target, and it is its own view (but for the silence that completes a
  // cut block, which the view's own frame count does not leave out).
  if (source.container.plan->fill_bytes > 0 || (source.container.plan->mends & mend_tail_taken)) return {};
  if (convert_wav_in_memory(source.view, clip_label) != target)
    return "the canonical view written as a file gives another target";
  const container_reading again = read_container(source.view.size(), reader_of(source.view));
  if (!again.plan || canonical_header(*again.plan) != canonical_header(*source.container.plan))
    return "the canonical view read again gives another header";
  return {};
}

}  // namespace clipcorpus::fuzz
