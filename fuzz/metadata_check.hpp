#pragma once
// The body of the metadata fuzz target, shared with the test that replays
// what the fuzzer found. The input is two bytes that pick the sizes of the
// blocks the line splitter is fed, then the bytes of a metadata file.

#include <string>
#include <string_view>

namespace clipcorpus::fuzz {

/// Runs the program's metadata code over `input` and compares every outcome
/// with a plain model of the recording-list rules: the lines, with any
/// feeding of blocks; strict UTF-8; the fields and the bare-name rule for
/// both hosts; the stem; and the real reader over a file in a folder that
/// holds "a.wav" (a file), "l" (a link to it) and "d" (a folder).
/// Returns an empty string, or what went wrong.
std::string check_metadata_input(std::string_view input);

}  // namespace clipcorpus::fuzz
