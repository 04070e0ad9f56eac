#pragma once
/// The bytes libsndfile reads and writes, through its virtual I/O: one
/// reader with one set of seek and read semantics over any bytes (a clip's
/// canonical view), and one writer over a file. libsndfile asks
/// for a few KiB at a time; both serve it from large blocks, and a read of
/// 64 KiB or more goes to the source straight into the memory asked for.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/platform.hpp"

namespace clipcorpus {

/// Copies up to `count` bytes at `offset` into `out`; fewer only at the end.
using read_function = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t count)>;

/// A source of bytes. A seek may go anywhere from 0 up (past the end as in a
/// file); a read there returns 0 bytes. An exception from `read_at` is kept
/// in `failure`, as libsndfile only sees a short read.
struct byte_source {
  std::uint64_t size = 0;
  read_function read_at;
  std::uint64_t position = 0;
  /// The bytes from buffer_start on, in memory the caller lends; without
  /// it every read goes straight to `read_at`.
  std::span<char> buffer;
  std::uint64_t buffer_start = 0;
  std::size_t buffer_used = 0;
  std::exception_ptr failure;
};

/// Writes all of `count` bytes at `offset`.
using write_function = std::function<void(std::uint64_t offset, const char* bytes, std::size_t count)>;

/// A sink of bytes, written at the position; seeks go back to rewrite a
/// header. An exception from `write_at` is kept in `failure`.
struct byte_sink {
  write_function write_at;
  std::uint64_t length = 0;    ///< the bytes written so far, buffered included
  std::uint64_t position = 0;
  /// Unwritten bytes from buffer_start on, in memory the caller lends;
  /// without it every write goes straight to `write_at`.
  std::span<char> buffer;
  std::size_t buffer_used = 0;
  std::uint64_t buffer_start = 0;
  std::exception_ptr failure;
};

/// Writes into `file` through `buffer`; both must outlive the sink.
byte_sink file_byte_sink(platform::output_file& file, std::span<char> buffer);

/// Writes what the sink holds buffered; rethrows a kept failure.
void flush_sink(byte_sink& sink);

/// The callbacks; user data is a byte_source or a byte_sink.
SF_VIRTUAL_IO byte_source_io();
SF_VIRTUAL_IO byte_sink_io();

}  // namespace clipcorpus
