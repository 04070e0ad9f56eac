/*
 * Adapts a byte_source and a byte_sink to libsndfile's virtual I/O callbacks. Reads are served
 * from the source's buffer, or go straight into the caller's memory when large. Writes that
 * continue one another are collected in the sink's buffer, which flush_sink writes out at the end.
 * An exception from either backend is stored in its `failure` and reported to libsndfile as a zero
 * count, so that it crosses no C frame; later calls then do nothing, and flush_sink rethrows a
 * sink's failure.
 */
#include "intake/sndfile_io.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace clipcorpus {

namespace {

// A read of this much or more goes to the backend at once: one copy, and
// a call per block is cheap at this size.
constexpr std::size_t direct_read_bytes = 64 * 1024;

// Sizes above this are reported as this, and a seek from them fails.
constexpr auto largest_position = static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max());

sf_count_t seek_target(std::uint64_t position, std::uint64_t size, sf_count_t offset, int whence);

byte_source& source_of(void* user) { return *static_cast<byte_source*>(user); }
byte_sink& sink_of(void* user) { return *static_cast<byte_sink*>(user); }

// Calls the backend; an exception must not cross libsndfile's C frames.
std::size_t guarded_read(byte_source& source, std::uint64_t offset, char* out, std::size_t count) {
  // After a failure every later read gives nothing, so libsndfile sees the data end; the count is
  // cut to the bytes left before `size`.
  if (source.failure || offset >= source.size) return 0;
  try {
    return source.read_at(offset, out, std::min<std::uint64_t>(count, source.size - offset));
  } catch (...) {
    source.failure = std::current_exception();
    return 0;
  }
}

sf_count_t source_length(void* user) {
  return static_cast<sf_count_t>(std::min(source_of(user).size, largest_position));
}

sf_count_t source_tell(void* user) { return static_cast<sf_count_t>(source_of(user).position); }

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
  byte_source& source = source_of(user);
  const sf_count_t target = seek_target(source.position, source.size, offset, whence);
  // A failed seek returns -1 and leaves the position where it was.
  if (target >= 0) source.position = static_cast<std::uint64_t>(target);
  return target;
}

sf_count_t source_read(void* out, sf_count_t count, void* user) {
  byte_source& source = source_of(user);
  if (count <= 0) return 0;
  auto* destination = static_cast<char*>(out);
  const auto wanted = static_cast<std::size_t>(count);
  std::size_t copied = 0;
  // Stops at the source's size, so a read past it comes back short.
  while (copied < wanted && source.position < source.size) {
    const std::uint64_t buffer_end = source.buffer_start + source.buffer_used;
    // Served from the buffer when the position lies inside it: with buffer_start 1000, buffer_used
    // 4096 and position 2000, offset is 1000 and at most 3096 bytes are taken.
    if (source.position >= source.buffer_start && source.position < buffer_end) {
      const auto offset = static_cast<std::size_t>(source.position - source.buffer_start);
      const std::size_t taken = std::min(wanted - copied, source.buffer_used - offset);
      std::memcpy(destination + copied, source.buffer.data() + offset, taken);
      copied += taken;
      source.position += taken;
      continue;
    }
    // Taken directly when there is no buffer, when the request is 64 KiB or more, or when what
    // remains fills the buffer anyway; the call then ends with whatever that one read gave.
    if (source.buffer.empty() || wanted >= direct_read_bytes || wanted - copied >= source.buffer.size()) {
      // A large request goes straight into the caller's memory, also what
      // is left of it past the buffer's end.
      const std::size_t got = guarded_read(source, source.position, destination + copied, wanted - copied);
      copied += got;
      source.position += got;
      break;
    }
    // Otherwise the buffer is refilled from the position; zero bytes means the end or a stored
    // failure.
    source.buffer_start = source.position;
    source.buffer_used =
        guarded_read(source, source.position, source.buffer.data(), source.buffer.size());
    if (source.buffer_used == 0) break;
  }
  return static_cast<sf_count_t>(copied);
}

// The source is only read: libsndfile is told nothing was written.
sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

void write_buffered(byte_sink& sink) {
  if (sink.buffer_used == 0) return;
  // May throw; sink_write and flush_sink catch it.
  sink.write_at(sink.buffer_start, sink.buffer.data(), sink.buffer_used);
  sink.buffer_used = 0;
}

// The length is the furthest position written so far.
sf_count_t sink_length(void* user) { return static_cast<sf_count_t>(sink_of(user).length); }

sf_count_t sink_tell(void* user) { return static_cast<sf_count_t>(sink_of(user).position); }

sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
  byte_sink& sink = sink_of(user);
  const sf_count_t target = seek_target(sink.position, sink.length, offset, whence);
  if (target >= 0) sink.position = static_cast<std::uint64_t>(target);
  return target;
}

sf_count_t sink_write(const void* in, sf_count_t count, void* user) {
  byte_sink& sink = sink_of(user);
  // After a failure every write reports zero bytes, which libsndfile takes as a failed write.
  if (count <= 0 || sink.failure) return 0;
  const auto size = static_cast<std::size_t>(count);
  try {
    // Bytes that continue the buffer and fit join it; anything else writes
    // it out first.
    if (sink.position != sink.buffer_start + sink.buffer_used ||
        size > sink.buffer.size() - sink.buffer_used)
      write_buffered(sink);
    const auto* bytes = static_cast<const char*>(in);
    // With a 4096-byte buffer holding 100, a 5000-byte write first flushes those 100, then goes to
    // the backend in one call.
    if (size >= sink.buffer.size()) {
      sink.write_at(sink.position, bytes, size);
    } else {
      // An empty buffer starts at the current position, so its bytes are written back at the right
      // offset.
      if (sink.buffer_used == 0) sink.buffer_start = sink.position;
      std::memcpy(sink.buffer.data() + sink.buffer_used, bytes, size);
      sink.buffer_used += size;
      if (sink.buffer_used == sink.buffer.size()) write_buffered(sink);
    }
  } catch (...) {
    // Stored for flush_sink; the position does not advance.
    sink.failure = std::current_exception();
    return 0;
  }
  sink.position += size;
  sink.length = std::max(sink.length, sink.position);
  return count;
}

// libsndfile may read back what it wrote (a header it updates).
sf_count_t sink_read(void*, sf_count_t, void*) { return 0; }

}  // namespace

namespace {

// The position `offset` from `whence` in a stream of `size` bytes at
// `position`, or -1 when it would lie before the start or overflow.
sf_count_t seek_target(std::uint64_t position, std::uint64_t size, sf_count_t offset, int whence) {
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = position;
  else if (whence == SEEK_END) base = size;
  else if (whence != SEEK_SET) return -1;
  // A base beyond sf_count_t's range cannot be expressed, so the seek fails.
  if (base > largest_position) return -1;
  const auto from = static_cast<sf_count_t>(base);
  // Refuses a target before the start or past the largest sf_count_t: from 10 and offset -11, -11
  // < -10 gives -1.
  if (offset < 0 ? offset < -from : offset > std::numeric_limits<sf_count_t>::max() - from)
    return -1;
  return from + offset;
}

}  // namespace

byte_sink file_byte_sink(platform::output_file& file, std::span<char> buffer) {
  byte_sink sink;
  sink.buffer = buffer;
  // Captures `file` by reference: the file, and the buffer span, must outlive the sink.
  sink.write_at = [&file](std::uint64_t offset, const char* bytes, std::size_t count) {
    file.write_at(offset, bytes, count);
  };
  return sink;
}

void flush_sink(byte_sink& sink) {
  // Writes what the buffer holds unless a write already failed; either failure is then rethrown.
  if (!sink.failure) {
    try {
      write_buffered(sink);
    } catch (...) {
      sink.failure = std::current_exception();
    }
  }
  if (sink.failure) std::rethrow_exception(sink.failure);
}

SF_VIRTUAL_IO byte_source_io() {
  // In the order of SF_VIRTUAL_IO's fields: length, seek, read, write, tell.
  return SF_VIRTUAL_IO{source_length, source_seek, source_read, source_write, source_tell};
}

SF_VIRTUAL_IO byte_sink_io() {
  return SF_VIRTUAL_IO{sink_length, sink_seek, sink_read, sink_write, sink_tell};
}

}  // namespace clipcorpus
