#pragma once
// Clip conversion from bytes in memory to bytes in memory, for the tests,
// the fuzzer and the benchmark: the program's own road (byte source,
// source acceptance, sample pipeline), with memory in place of the files.

#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus {

/// Converts a WAV file held in `source` and returns the target file's bytes.
/// Fails like convert_clip, naming the clip `label`.
std::vector<char> convert_wav_in_memory(std::string_view source,
                                        const std::string& label = "'memory'");

}  // namespace clipcorpus
