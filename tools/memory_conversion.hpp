#pragma once
// Clip conversion for the tests, the fuzzer and the benchmark: the
// program's own road (container walk, canonical view, sample pipeline),
// from bytes in memory to bytes in memory, or from a file to its target.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "intake/sndfile_io.hpp"

namespace clipcorpus {

/// Reads `bytes`, which must outlive the source.
byte_source memory_byte_source(std::string_view bytes);
/// Writes into `bytes`, which must outlive the sink.
byte_sink memory_byte_sink(std::vector<char>& bytes);

/// Converts a WAV file held in `source` and returns the target file's bytes.
/// Fails like convert_clip, naming the clip `label`.
std::vector<char> convert_wav_in_memory(std::string_view source,
                                        const std::string& label = "'memory'");

/// Converts the clip `source` into `target` and commits it: the program's
/// conversion of one clip, on the calling thread.
void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace clipcorpus
