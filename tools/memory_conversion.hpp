#pragma once
// Clip conversion for the tests, the fuzzer and the benchmark: the
// program's own road (container walk, canonical view, sample pipeline),
// from bytes in memory to bytes in memory, or from a file to its target.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus {

/// Converts a WAV file held in `source` and returns the target file's bytes.
/// Fails like convert_clip, naming the clip `label`.
std::vector<char> convert_wav_in_memory(std::string_view source,
                                        const std::string& label = "'memory'");

/// Converts the clip `source` into `target` and commits it: the program's
/// conversion of one clip, on the calling thread.
void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace clipcorpus
