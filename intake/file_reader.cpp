/*
 * Serves libsndfile's virtual I/O reads of a file from one 256 KiB buffer filled by pread, so
 * libsndfile's small requests cost a copy rather than a system call. The callbacks reach the
 * file_reader through libsndfile's user pointer. seek and tell only move the logical position;
 * read copies from the buffer while the position lies inside it and refills the buffer at the
 * position otherwise. open_file_reader must run first, since it sets the descriptor and size.
 * Writes are refused with 0.
 */
#include "intake/file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/failure.hpp"

namespace clipcorpus {

namespace {

// Fits in a core's L2 cache with the samples decoded from it.
constexpr std::size_t read_size = 256 * 1024;

file_reader& reader_of(void* user) { return *static_cast<file_reader*>(user); }

sf_count_t get_length(void* user) { return static_cast<sf_count_t>(reader_of(user).size); }

sf_count_t tell(void* user) { return static_cast<sf_count_t>(reader_of(user).position); }

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  file_reader& reader = reader_of(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<sf_count_t>(reader.position);
  if (whence == SEEK_END) base = static_cast<sf_count_t>(reader.size);
  // A seek before the start returns -1 and leaves the position as it was. For example, position
  // 100 with SEEK_CUR and offset -150 is refused, since -150 < -100. A seek past the end is
  // accepted, and later reads there return 0 because pread reports end of file.
  if (offset < -base) return -1;
  reader.position = static_cast<std::uint64_t>(base + offset);
  return static_cast<sf_count_t>(reader.position);
}

// Reads at `offset` until `count` bytes or the end of the file; records an error.
std::size_t read_at(file_reader& reader, std::uint64_t offset, char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(reader.descriptor, out + done, count - done,
                                static_cast<off_t>(offset + done));
    // An interrupted pread is retried. Any other error is kept in read_error, and both an error
    // and end of file stop the loop with a short count.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) reader.read_error = errno;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

sf_count_t read(void* out, sf_count_t count, void* user) {
  file_reader& reader = reader_of(user);
  // After one failed read every later read returns 0, so libsndfile sees the data end rather than
  // bytes after a gap.
  if (count <= 0 || reader.read_error != 0) return 0;
  auto* destination = static_cast<char*>(out);
  auto wanted = static_cast<std::size_t>(count);
  std::size_t copied = 0;
  while (copied < wanted) {
    const std::uint64_t buffer_end = reader.buffer_start + reader.buffer_used;
    // Example: buffer_start 0, buffer_used 262144, position 1000 and 4096 wanted give offset 1000
    // and 4096 bytes taken, all from the buffer.
    if (reader.position >= reader.buffer_start && reader.position < buffer_end) {
      const auto offset = static_cast<std::size_t>(reader.position - reader.buffer_start);
      const std::size_t taken = std::min(wanted - copied, reader.buffer_used - offset);
      std::memcpy(destination + copied, reader.buffer.data() + offset, taken);
      copied += taken;
      reader.position += taken;
      continue;
    }
    // The loop stops here because read_at has already read until the count, end of file or a
    // failure.
    if (wanted - copied >= read_size) {
      // A large request goes straight into the caller's memory.
      const std::size_t got = read_at(reader, reader.position, destination + copied, wanted - copied);
      copied += got;
      reader.position += got;
      break;
    }
    // The buffer is refilled at the position. A fill of 0 bytes (end or failure) ends the read
    // with whatever was copied so far.
    reader.buffer.resize(read_size);
    reader.buffer_start = reader.position;
    reader.buffer_used = read_at(reader, reader.position, reader.buffer.data(), read_size);
    if (reader.buffer_used == 0) break;
  }
  return static_cast<sf_count_t>(copied);
}

sf_count_t write(const void*, sf_count_t, void*) { return 0; }

}  // namespace

file_reader::~file_reader() {
  // The descriptor starts at -1, so a reader that was never opened closes nothing.
  if (descriptor >= 0) ::close(descriptor);
}

void open_file_reader(file_reader& reader, const std::filesystem::path& source) {
  reader.descriptor = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader.descriptor < 0) fail_with_errno("cannot open clip", source, errno);
  struct stat status {};
  if (::fstat(reader.descriptor, &status) != 0) fail_with_errno("cannot read clip", source, errno);
  // A negative st_size becomes a length of 0.
  reader.size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
}

SF_VIRTUAL_IO file_reader_io() { return SF_VIRTUAL_IO{get_length, seek, read, write, tell}; }

}  // namespace clipcorpus
