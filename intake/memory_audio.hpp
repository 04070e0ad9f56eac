#pragma once
/// Clip conversion from bytes in memory to bytes in memory, through
/// libsndfile's virtual I/O: the same road as a file takes, without the disk.

#include <sndfile.h>

#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus {

/// A read-only or growable byte buffer that libsndfile reads or writes.
struct memory_stream {
  std::string_view readable;   ///< what a reader sees
  std::vector<char> written;   ///< what a writer made
  sf_count_t position = 0;
  bool writable = false;
};

/// The virtual I/O callbacks for a memory_stream.
SF_VIRTUAL_IO memory_stream_io();

/// Converts a WAV file held in `source` and returns the target file's bytes.
/// Fails like convert_clip, naming the clip `label`.
std::vector<char> convert_wav_in_memory(std::string_view source, const std::string& label = "'memory'");

}  // namespace clipcorpus
