#include "fuzz/clip_check.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz/tail_model.hpp"
#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/source_acceptance.hpp"
#include "intake/wav_container.hpp"
#include "intake/wav_view.hpp"
#include "tools/memory_conversion.hpp"

namespace clipcorpus::fuzz {

namespace {

const std::string clip_label = "'clip.wav'";

// Past this many target frames (about three minutes) an input is passed
// over: a fuzz run should try many inputs, not convert a few long ones.
constexpr double most_target_frames = 1 << 22;
constexpr sf_count_t most_source_samples = sf_count_t{1} << 24;

// Mends after which libsndfile, reading the file as written, may refuse it
// or read another clip from it (a chunk at a wrong offset, a format it has
// no decoder for): its frames are then no reference.
constexpr std::uint32_t reread_mends = mend_id3v2_prefix | mend_format_extension | mend_missing_pad |
                                       mend_format_after_data | mend_metadata_skipped | mend_wide_pcm;
// Mends that keep frames the container holds past what libsndfile reads.
constexpr std::uint32_t held_mends = mend_short_block | mend_empty_data_skipped | mend_ds64_size;
// Mends that keep frames on the evidence of the samples alone: the frames
// they add must sound like a recording.
constexpr std::uint32_t evidence_mends = mend_data_to_end | mend_tail_taken;

struct closer {
  SNDFILE* file;
  ~closer() {
    if (file != nullptr) sf_close(file);
  }
};

// Decoded frames, interleaved at full scale 1.0, as libsndfile reads them.
struct decoding {
  bool opened = false;
  bool failed = false;    ///< a read error, or a frame count that cannot be right
  bool too_long = false;
  bool not_asked = false;  ///< an input libsndfile's own parser would not finish
  SF_INFO info{};
  std::vector<float> samples;
  std::string failure;    ///< the program's refusal

  sf_count_t frames() const {
    return info.channels > 0 ? static_cast<sf_count_t>(samples.size()) / info.channels : 0;
  }
};

// Reads up to `limit` frames of `file` into `out`.
void read_frames(SNDFILE* file, sf_count_t limit, decoding& out) {
  const SF_INFO& info = out.info;
  if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
    out.failed = true;
    return;
  }
  if (std::min(limit, info.frames) > most_source_samples / info.channels ||
      static_cast<double>(std::min(limit, info.frames)) * target_frame_rate / info.samplerate >
          most_target_frames) {
    out.too_long = true;
    return;
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  constexpr sf_count_t block = 1000;
  // Sized for what is read: a block of 1000 frames of 1024 channels is 4 MB to zero.
  std::vector<float> buffer(static_cast<std::size_t>(std::min(block, std::max<sf_count_t>(limit, 1))) * channels);
  for (sf_count_t done = 0; done < limit;) {
    const sf_count_t got = sf_readf_float(file, buffer.data(), std::min(block, limit - done));
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(got) * channels));
    done += got;
  }
  out.failed = sf_error(file) != SF_ERR_NO_ERROR || out.frames() > info.frames;
}

// Whether libsndfile 1.2.0's parser of a LIST chunk's subchunks would jump
// back for ever: it adds a subchunk's padded size to its 32-bit count of
// the bytes read, and a size that wraps the count to within the chunk
// passes its check and becomes a jump backwards, to the same bytes again.
// (The program's view holds no metadata chunk; it never meets this.)
bool list_subchunk_jumps_back(std::string_view input) {
  const bool big = input.substr(0, 4) == "RIFX";
  const auto number_at = [&](std::uint64_t at) {
    std::uint32_t value = 0;
    for (std::uint64_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(input[static_cast<std::size_t>(at + (big ? i : 3 - i))]);
    return value;
  };
  for (std::uint64_t offset = 12; offset + 8 <= input.size();) {
    const std::uint32_t size = number_at(offset + 4);
    if (input.substr(static_cast<std::size_t>(offset), 4) == "LIST") {
      // As libsndfile does, the chunk is cut at the end of the file.
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, input.size() - offset - 8));
      std::uint64_t at = offset + 8;
      for (std::uint32_t read = 0; read < length && at + 4 <= input.size();) {
        const std::string_view marker = input.substr(static_cast<std::size_t>(at), 4);
        at += 4;
        read += 4;
        if (marker == "INFO" || marker == "adtl") continue;
        if (marker == "data" || marker == std::string_view("\0\0\0\0", 4) || at + 4 > input.size()) break;
        const std::uint32_t subchunk = number_at(at);
        at += 4;
        read += 4;
        const std::uint32_t padded = subchunk + (subchunk & 1);
        if (static_cast<std::uint32_t>(read + padded) > length) break;  // too big: it stops
        if (padded >= 0x80000000u) return true;
        at += padded;
        read += padded;
      }
    }
    offset += 8 + std::uint64_t{size} + (size & 1);
  }
  return false;
}

// The oracle: libsndfile's own parser on the bytes as given, where it takes
// them for a WAV file.
decoding read_as_written(std::string_view input) {
  decoding out;
  if (list_subchunk_jumps_back(input)) {
    out.not_asked = true;
    return out;
  }
  SF_VIRTUAL_IO io = byte_source_io();
  byte_source stream = memory_byte_source(input);
  closer file{sf_open_virtual(&io, SFM_READ, &out.info, &stream)};
  const int container = out.info.format & SF_FORMAT_TYPEMASK;
  if (file.file == nullptr ||
      (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_RF64))
    return out;
  out.opened = true;
  read_frames(file.file, out.info.frames, out);
  return out;
}

// The bytes the RIFF size bounds, where it ends before the file: libsndfile
// reads past it (a second file, a data chunk outside it) and refuses or
// takes what it finds, while the file's own size says it ends there.
std::optional<std::string_view> riff_bounded(std::string_view input) {
  if (input.size() < 12) return std::nullopt;
  const bool big = input.substr(0, 4) == "RIFX";
  if (!big && input.substr(0, 4) != "RIFF") return std::nullopt;
  std::uint64_t size = 0;
  for (int i = 0; i < 4; ++i)
    size = size << 8 | static_cast<unsigned char>(input[static_cast<std::size_t>(big ? 4 + i : 7 - i)]);
  if (size + 8 >= input.size()) return std::nullopt;
  return input.substr(0, static_cast<std::size_t>(size + 8));
}

// What the program hands its pipeline: the frames accept_source opens.
decoding read_as_accepted(std::string_view input) {
  decoding out;
  accepted_source accepted;
  try {
    accept_source(input.size(), memory_byte_source(input).read_at, {}, clip_label, accepted);
  } catch (const std::runtime_error& error) {
    out.failure = error.what();
    return out;
  }
  out.opened = true;
  out.info = accepted.info;
  read_frames(accepted.file.get(), accepted.info.frames, out);
  return out;
}

std::vector<float> mono_of(std::span<const float> interleaved, int channels) {
  const auto width = static_cast<std::size_t>(channels);
  std::vector<float> mono(interleaved.size() / width);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    double sum = 0.0;
    for (std::size_t channel = 0; channel < width; ++channel) sum += interleaved[frame * width + channel];
    mono[frame] = static_cast<float>(sum / channels);
  }
  return mono;
}

bool same_samples(std::span<const float> a, std::span<const float> b) {
  // Bit for bit: NaN of a float clip compares as itself.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return x == y || (std::isnan(x) && std::isnan(y));
         });
}

// libsndfile's block decoders decode a last block the file holds only in
// part, or not at all, as a whole one: from zeros or from the block before
// (a data size that runs past the end, a cut file). The program keeps the
// samples the bytes hold, so it may end up to a block before libsndfile.
bool decodes_past_the_bytes(const wav_plan& walked, sf_count_t frames_fewer) {
  constexpr sf_count_t longest_fixed_block = 320;  // GSM 6.10; G.721 and NMS ADPCM are shorter
  return frame_bytes(walked.format) == 0 &&
         frames_fewer <= std::max<sf_count_t>(walked.format.samples_per_block, longest_fixed_block);
}

std::string frames_text(sf_count_t frames) { return std::to_string(frames) + " frames"; }

// Whether the file holds "data" more than once: libsndfile decodes the
// last data chunk it meets, the program the first that holds samples, and
// no writer means either.
bool several_data_ids(std::string_view input) {
  const std::size_t first = input.find("data");
  return first != std::string_view::npos && input.find("data", first + 4) != std::string_view::npos;
}

// The program's frames against libsndfile's on the bytes as written.
std::string check_against_libsndfile(const decoding& program, const decoding& reference,
                                     const wav_plan& walked, const wav_plan& plan) {
  const std::uint32_t mends = plan.mends;
  const std::string named = mends ? " (mends: " + mend_names(mends) + ")" : " (no mend named)";
  if (!reference.opened || reference.failed) {
    // An empty clip adds nothing.
    if (mends == 0 && program.frames() > 0) return "only the program decodes it, and the walk names no mend";
    return {};
  }
  if (reference.too_long) return {};
  if (reference.info.channels != program.info.channels || reference.info.samplerate != program.info.samplerate) {
    if (mends & reread_mends) return {};
    return "libsndfile reads " + std::to_string(reference.info.channels) + " channels at " +
           std::to_string(reference.info.samplerate) + " from the file, the program " +
           std::to_string(program.info.channels) + " at " + std::to_string(program.info.samplerate) + named;
  }
  const int channels = program.info.channels;
  const sf_count_t ours = program.frames();
  const sf_count_t theirs = reference.frames();
  const auto first = [&](const decoding& d, sf_count_t frames) {
    return std::span<const float>(d.samples).first(static_cast<std::size_t>(frames * channels));
  };
  // libsndfile decodes the last block of a block codec's declared samples
  // from bytes the file does not hold there; where a tail was taken, the
  // program decodes the bytes that are: that block is no common ground.
  const sf_count_t guessed = (mends & mend_tail_taken) && frame_bytes(walked.format) == 0
                                 ? std::max<sf_count_t>(walked.format.samples_per_block, 320)
                                 : 0;
  const sf_count_t common = std::max<sf_count_t>(0, std::min(ours, theirs) - guessed);
  const bool prefix = same_samples(first(program, common), first(reference, common));
  if (mends == 0) {
    if ((ours != theirs || !prefix) && !(prefix && ours < theirs && decodes_past_the_bytes(walked, theirs - ours)))
      return "the program decodes " + frames_text(ours) + " where libsndfile decodes " + frames_text(theirs) +
             (prefix ? "" : ", other samples") + named;
    return {};
  }
  if (!prefix && !(mends & reread_mends))
    return "the program's frames do not begin with libsndfile's" + named;
  if (ours < theirs && !(mends & reread_mends) && !(prefix && decodes_past_the_bytes(walked, theirs - ours)))
    return "the program decodes " + frames_text(ours) + ", fewer than libsndfile's " + frames_text(theirs) + named;
  // Frames kept past libsndfile's on the evidence of their sound: past what
  // the container holds when the walk kept more than libsndfile reads.
  if (!(mends & evidence_mends)) {
    if (ours > theirs && !(mends & (held_mends | reread_mends)))
      return "the program decodes " + frames_text(ours - theirs) + " more than libsndfile" + named;
    return {};
  }
  // Samples that run to the end are cut by their structure alone; frames
  // taken past a stale size are judged, from libsndfile's end on.
  if (!(mends & mend_tail_taken)) return {};
  const sf_count_t judged_from = prefix ? theirs : ours;
  if (judged_from >= ours) return {};
  const std::vector<float> added =
      mono_of(std::span<const float>(program.samples).subspan(static_cast<std::size_t>(judged_from * channels)),
              channels);
  if (std::string why = foreign_frames(added); !why.empty())
    return "the program adds " + frames_text(ours - judged_from) + " past libsndfile's that are not sound: " + why +
           named;
  return {};
}

std::string check_target(const std::vector<char>& target, const decoding& source) {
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

  const double source_frames = static_cast<double>(source.frames());
  const double expected = source_frames * target_frame_rate / source.info.samplerate;
  if (std::fabs(static_cast<double>(info.frames) - expected) > 1.0)
    return "the target holds " + std::to_string(info.frames) + " frames for " +
           std::to_string(source.frames()) + " source frames at " + std::to_string(source.info.samplerate);
  if (source.info.samplerate == target_frame_rate && source.info.channels == 1 &&
      (source.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
    // libsndfile reads 16-bit samples as float by dividing by 32768: exact.
    std::vector<short> expected_samples(source.samples.size());
    for (std::size_t i = 0; i < expected_samples.size(); ++i)
      expected_samples[i] = static_cast<short>(std::lrint(source.samples[i] * 32768.0f));
    if (samples != expected_samples) return "a mono 16-bit source at 22050 does not come out sample for sample";
  }
  return {};
}

std::optional<wav_plan> walk(std::string_view input) {
  const read_function read = memory_byte_source(input).read_at;
  return read_container(input.size(), read).plan;
}

std::string view_of(const wav_plan& plan, std::string_view input) {
  byte_source view = canonical_view(plan, memory_byte_source(input).read_at);
  std::string bytes(static_cast<std::size_t>(view.size), '\0');
  bytes.resize(view.read_at(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

bool clip_input_converts(std::string_view input) {
  const decoding program = read_as_accepted(input);
  if (program.too_long || !program.opened) return false;
  try {
    convert_wav_in_memory(input, clip_label);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string check_clip_input(std::string_view input) {
  const decoding program = read_as_accepted(input);
  if (program.too_long) return {};
  const std::optional<wav_plan> plan = walk(input);
  const std::optional<wav_plan>& walked = plan;
  if (program.opened && !plan) return "accept_source opens a clip the walk refuses";
  if (!program.opened && program.failure.find(clip_label) == std::string::npos)
    return "the failure does not name the clip: " + program.failure;

  std::vector<char> target;
  std::string failure;
  try {
    target = convert_wav_in_memory(input, clip_label);
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  if (!failure.empty() && failure.find(clip_label) == std::string::npos)
    return "the failure does not name the clip: " + failure;
  if (!program.opened) {
    if (failure.empty()) return "a source that accept_source refuses converted";
    return {};
  }
  if (program.failed) {
    if (failure.empty()) return "a source whose samples do not decode converted";
    return {};
  }
  if (!failure.empty()) return "a source whose samples decode failed to convert: " + failure;

  // The program agrees with libsndfile on the file as given, on the bytes
  // its RIFF size bounds, or on the file cut where the data the walk found
  // ends (libsndfile reads on past the data, and refuses a file for a
  // chunk there), unless libsndfile may have read another data chunk.
  // Bytes libsndfile's parser would not finish on are not asked.
  const auto verdict = [&](std::string_view bytes) -> std::optional<std::string> {
    const decoding reference = read_as_written(bytes);
    if (reference.not_asked) return std::nullopt;
    return check_against_libsndfile(program, reference, *walked, *plan);
  };
  if (std::optional<std::string> problem = verdict(input); !problem || !problem->empty()) {
    const std::uint64_t data_end = walked->data_offset + walked->data_bytes;
    const std::optional<std::string_view> cut =
        data_end < input.size() ? std::optional(input.substr(0, static_cast<std::size_t>(data_end))) : std::nullopt;
    bool agreed = false;
    for (const std::optional<std::string_view> bytes : {riff_bounded(input), cut}) {
      if (!bytes || agreed) continue;
      const std::optional<std::string> other = verdict(*bytes);
      if (other && other->empty()) agreed = true;
      else if (other && !problem) problem = other;
    }
    if (!agreed && problem && !several_data_ids(input)) return *problem;
  }
  if (std::string problem = check_target(target, program); !problem.empty()) return problem;
  // A second conversion gives the same bytes. The view holds all the clip
  // is: written out as a file, it gives the same target, and it is its own
  // view (but for the silence that completes a cut block, and a tail whose
  // frames the view's own walk does not judge). Where it is, converting it
  // is the second conversion; where not, the input is converted again.
  if (plan->fill_bytes > 0 || (plan->mends & mend_tail_taken)) {
    if (convert_wav_in_memory(input, clip_label) != target) return "a second conversion gives other bytes";
    return {};
  }
  const std::string view = view_of(*plan, input);
  if (convert_wav_in_memory(view, clip_label) != target)
    return "a second conversion, of the canonical view written as a file, gives another target";
  const std::optional<wav_plan> again = walk(view);
  if (!again || canonical_header(*again) != canonical_header(*plan))
    return "the canonical view read again gives another header";
  return {};
}

}  // namespace clipcorpus::fuzz
