#include "intake/source_acceptance.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/failure.hpp"
#include "intake/sndfile_lock.hpp"
#include "intake/wav_layout.hpp"

namespace clipcorpus {

namespace {

const char* container_name(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_AU: return "AU";
    case SF_FORMAT_RAW: return "raw";
    case SF_FORMAT_W64: return "Wave64";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG: return "Ogg";
    case SF_FORMAT_CAF: return "CAF";
    case SF_FORMAT_MPEG: return "MPEG";
    default: return "other";
  }
}

bool is_mpeg_encoding(int format) {
  const int encoding = format & SF_FORMAT_SUBMASK;
  return encoding == SF_FORMAT_MPEG_LAYER_I || encoding == SF_FORMAT_MPEG_LAYER_II ||
         encoding == SF_FORMAT_MPEG_LAYER_III;
}

[[noreturn]] void refuse(const std::string& source_label, const std::string& why) {
  fail("cannot decode clip " + source_label + ": " + why);
}

// libsndfile's text for some refusals names no cause ("Unspecified internal
// error.", "Internal error : SF_INFO struct incomplete."): the format chunk
// often tells it, and libsndfile's text follows.
std::string open_failure_reason(const std::optional<wav_layout>& layout, const std::string& library) {
  if (library.find("nternal error") == std::string::npos) return library;
  std::string cause = "libsndfile cannot open it";
  if (layout && layout->has_format) {
    if (layout->channels == 0)
      cause = "it has no channels";
    else if (layout->frame_rate < lowest_source_rate || layout->frame_rate > highest_source_rate)
      cause = "unsupported frame rate " + std::to_string(layout->frame_rate);
  }
  return cause + " (libsndfile: " + library + ")";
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

}  // namespace

accepted_source accept_source(byte_source& source, const std::string& source_label) {
  const byte_reader read = [&source](std::uint64_t offset, char* out, std::size_t count) {
    return read_source_at(source, offset, out, count);
  };
  // MPEG data goes to a decoder that prints its complaints on stderr, so it
  // is refused before libsndfile opens it when its bytes tell; otherwise
  // libsndfile's own reading of the encoding below decides.
  if (starts_like_mpeg(read)) refuse(source_label, "not a WAV file (MPEG data)");
  const std::optional<wav_layout> layout = read_wav_layout(read, source.size);
  if (source.failure) std::rethrow_exception(source.failure);
  if (layout && holds_mpeg(*layout))
    refuse(source_label, "MPEG audio in a WAV file is not supported");

  accepted_source accepted;
  accepted.bytes = &source;
  SF_INFO& info = accepted.info;
  std::string library_failure;
  accepted.file.reset(open_for_reading(source, info, library_failure));
  if (source.failure) std::rethrow_exception(source.failure);
  if (!accepted.file) refuse(source_label, open_failure_reason(layout, library_failure));

  const int container = info.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_RF64)
    refuse(source_label, std::string("not a WAV file (") + container_name(info.format) + " data)");
  if (is_mpeg_encoding(info.format)) refuse(source_label, "MPEG audio in a WAV file is not supported");
  if (info.channels < 1) refuse(source_label, "invalid channel count " + std::to_string(info.channels));
  if (info.samplerate < lowest_source_rate || info.samplerate > highest_source_rate)
    refuse(source_label, "unsupported frame rate " + std::to_string(info.samplerate));
  if (info.frames < 0) refuse(source_label, "invalid frame count");

  if (layout) {
    // libsndfile takes a file that ends inside a chunk header for an empty
    // clip; a clip with frames proves that the walk went astray, not the file.
    if (layout->header_cut && info.frames == 0) refuse(source_label, "the file ends inside its header");
    // A block-coded clip cut inside a block gives only the frames its bytes hold.
    if (const std::optional<sf_count_t> held = frames_held(*layout, info))
      info.frames = std::min(info.frames, *held);
  }
  return accepted;
}

}  // namespace clipcorpus
