#pragma once
/// A source file that libsndfile reads through its virtual I/O, served from
/// large reads: libsndfile asks for a few KiB at a time, and a system call
/// for each would cost more than the copy.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace clipcorpus {

struct file_reader {
  file_reader() = default;
  file_reader(const file_reader&) = delete;
  file_reader& operator=(const file_reader&) = delete;
  ~file_reader();

  int descriptor = -1;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::vector<char> buffer;       ///< the file's bytes from buffer_start on
  std::uint64_t buffer_start = 0;
  std::size_t buffer_used = 0;
  int read_error = 0;             ///< errno of a failed read; libsndfile only sees a short one
};

/// Opens `source` for reading; fails with a message naming it.
void open_file_reader(file_reader& reader, const std::filesystem::path& source);

/// The virtual I/O callbacks for a file_reader (reading only).
SF_VIRTUAL_IO file_reader_io();

}  // namespace clipcorpus
