/*
 * Lets libsndfile read a WAV from bytes in memory and write the converted file into a growing
 * vector, through virtual I/O callbacks on memory_stream. `writable` picks which buffer a stream
 * uses: length, read and seek all work on `written` for a writer and on `readable` otherwise, so a
 * writer reads back what it has written. convert_wav_in_memory joins one stream of each kind to
 * the shared conversion steps.
 */
#include "intake/memory_audio.hpp"

#include <algorithm>
#include <cstring>

#include "intake/audio_pipeline.hpp"

namespace clipcorpus {

namespace {

memory_stream& stream_of(void* user) { return *static_cast<memory_stream*>(user); }

sf_count_t stream_size(const memory_stream& stream) {
  return static_cast<sf_count_t>(stream.writable ? stream.written.size() : stream.readable.size());
}

sf_count_t get_length(void* user) { return stream_size(stream_of(user)); }

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  memory_stream& stream = stream_of(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = stream.position;
  if (whence == SEEK_END) base = stream_size(stream);
  // Refuse positions before the start or absurdly far past the end.
  if (offset < -base || offset > stream_size(stream) - base + (stream.writable ? 1 << 20 : 0))
    return -1;
  // A writable stream may land up to 1 MiB past its end, and the next write's resize fills the gap
  // with zeros. A read-only stream goes no further than its end. Example: for size 100, SEEK_SET
  // to 200 is refused when read-only and accepted when writable.
  stream.position = base + offset;
  return stream.position;
}

sf_count_t read(void* out, sf_count_t count, void* user) {
  memory_stream& stream = stream_of(user);
  const sf_count_t size = stream_size(stream);
  // Reading at or past the end returns 0, and a read is cut at the end.
  if (count <= 0 || stream.position >= size) return 0;
  const sf_count_t available = std::min(count, size - stream.position);
  const char* data = stream.writable ? stream.written.data() : stream.readable.data();
  std::memcpy(out, data + stream.position, static_cast<std::size_t>(available));
  stream.position += available;
  return available;
}

sf_count_t write(const void* in, sf_count_t count, void* user) {
  memory_stream& stream = stream_of(user);
  if (!stream.writable || count <= 0) return 0;
  const auto end = static_cast<std::size_t>(stream.position + count);
  // A write past the current size grows `written` to cover it. A write inside it overwrites in
  // place.
  if (stream.written.size() < end) stream.written.resize(end);
  std::memcpy(stream.written.data() + stream.position, in, static_cast<std::size_t>(count));
  stream.position += count;
  return count;
}

sf_count_t tell(void* user) { return stream_of(user).position; }

}  // namespace

SF_VIRTUAL_IO memory_stream_io() { return SF_VIRTUAL_IO{get_length, seek, read, write, tell}; }

std::vector<char> convert_wav_in_memory(std::string_view source, const std::string& label) {
  SF_VIRTUAL_IO io = memory_stream_io();
  // The input stream views `source` without copying it, so those bytes must outlive the
  // conversion.
  memory_stream in_stream{source, {}, 0, false};
  memory_stream out_stream{{}, {}, 0, true};
  SF_INFO info{};
  sndfile_handle in = open_source_virtual(io, &in_stream, info, label);
  sndfile_handle out = open_target_virtual(io, &out_stream, label);
  convert_frames(in.get(), info, out.get(), label, label);
  close_target(out, label);
  // `written` is taken only after close_target, so any bytes written on closing are included.
  return std::move(out_stream.written);
}

}  // namespace clipcorpus
