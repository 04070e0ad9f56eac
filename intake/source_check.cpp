#include "intake/source_check.hpp"

#include <cstdio>

#include "common/failure.hpp"

namespace clipcorpus {

namespace {

source_header read_header(const byte_reader& read, std::uint64_t size) {
  return {starts_like_mpeg(read), read_wav_layout(read, size)};
}

}  // namespace

// Before libsndfile decodes anything: MPEG audio, bare or in a WAV file, is
// none of the encodings the corpus takes, and its decoder writes to stderr.
void check_header(const source_header& header, const std::string& source_label) {
  if (header.mpeg_start)
    fail("cannot decode clip " + source_label + ": not a WAV file (MPEG data)");
  if (header.layout && holds_mpeg(*header.layout))
    fail("cannot decode clip " + source_label + ": MPEG audio in a WAV file is not supported");
}

// What libsndfile reads from a clip cut short is checked against the clip's
// chunk layout: a file that ends inside a chunk header before the samples
// is refused (libsndfile takes it for an empty clip; a clip with frames
// proves that the walk went astray, not the file), and a block-coded clip
// cut inside a block gives only the frames its bytes hold.
void apply_layout(const std::optional<wav_layout>& layout, SF_INFO& info,
                  const std::string& source_label) {
  if (!layout) return;
  if (layout->header_cut && info.frames == 0)
    fail("cannot decode clip " + source_label + ": the file ends inside its header");
  if (const std::optional<sf_count_t> held = frames_held(*layout, info))
    info.frames = std::min(info.frames, *held);
}

// Reads through the caller's callbacks and puts the position back.
source_header read_virtual_header(SF_VIRTUAL_IO& io, void* user_data) {
  const sf_count_t position = io.tell(user_data);
  const sf_count_t size = io.get_filelen(user_data);
  if (position < 0 || size < 0) return {};
  const byte_reader read = [&](std::uint64_t offset, char* out, std::size_t count) {
    const auto at = static_cast<sf_count_t>(offset);
    if (offset > static_cast<std::uint64_t>(size) || io.seek(at, SEEK_SET, user_data) != at)
      return std::size_t{0};
    const sf_count_t got = io.read(out, static_cast<sf_count_t>(count), user_data);
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{0};
  };
  source_header header = read_header(read, static_cast<std::uint64_t>(size));
  if (io.seek(position, SEEK_SET, user_data) != position) return {};
  return header;
}

}  // namespace clipcorpus
