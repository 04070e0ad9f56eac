/*
 * Lets the program's conversion run on bytes held in memory by wrapping a string view as a
 * byte_source and a growing vector as a byte_sink. convert_wav_in_memory chains the two through
 * convert_bytes and returns what was written, while convert_clip passes files straight to the
 * program's own conversion and commit.
 */
#include "tools/memory_conversion.hpp"

#include "intake/clip_conversion.hpp"
#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/source_acceptance.hpp"

#include <cstring>

namespace clipcorpus {

// The lambda holds the view, not a copy, so the bytes must outlive the source; reads at or past
// the end return 0, and a read near the end returns only the bytes that are left.
byte_source memory_byte_source(std::string_view bytes) {
  byte_source source;
  source.size = bytes.size();
  source.read_at = [bytes](std::uint64_t offset, char* out, std::size_t count) {
    if (offset >= bytes.size()) return std::size_t{0};
    return bytes.copy(out, count, static_cast<std::size_t>(offset));
  };
  return source;
}

// A write past the end grows the vector and zero-fills any gap: 4 bytes written at offset 10 into
// an empty vector leave 14 bytes, the first 10 of them zero.
byte_sink memory_byte_sink(std::vector<char>& bytes) {
  byte_sink sink;
  sink.write_at = [&bytes](std::uint64_t offset, const char* data, std::size_t count) {
    const auto end = static_cast<std::size_t>(offset) + count;
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(bytes.data() + offset, data, count);
  };
  return sink;
}

// The sink refers to `written`, which is returned only after convert_bytes has finished writing
// into it.
std::vector<char> convert_wav_in_memory(std::string_view source, const std::string& label) {
  const read_function read = memory_byte_source(source).read_at;
  std::vector<char> written;
  byte_sink sink = memory_byte_sink(written);
  // Kept per thread as the program keeps its own: fresh blocks cost every
  // conversion the zeroing of its buffers, and a fuzzer converts thousands.
  thread_local sample_blocks blocks;
  convert_bytes(source.size(), read, {}, sink, blocks, label, label);
  return written;
}

void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target) {
  // commit runs only after convert_clip_to_temporary has returned without throwing.
  convert_clip_to_temporary(source, target).commit();
}

}  // namespace clipcorpus
