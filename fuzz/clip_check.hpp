#pragma once
// The body of the clip fuzz target, shared with the test that replays what
// the fuzzer found. The input is the bytes of a would-be WAV file.

#include <string>
#include <string_view>

namespace clipcorpus::fuzz {

/// Converts `input` in memory the way the program converts a clip and checks
/// the outcome against libsndfile's own reading of the bytes as given (or
/// as their RIFF size bounds them, or cut after the data, where it refuses
/// or misreads what follows): where
/// it decodes them, the program's frames equal its frames, unless the walk
/// names a mend; then they begin with them, and what the program adds past
/// them sounds like a recording (a plain model, not the program's rule).
/// Where only the program decodes, a mend is named. A target is mono 16-bit
/// PCM WAV at 22050 with as many frames as the source's frames give, sample
/// for sample equal to a mono 16-bit source at 22050, and the same bytes on a
/// second conversion; a refusal names the clip. Inputs whose output would be
/// huge are passed over, to keep runs fast. Returns an empty string, or what
/// went wrong.
std::string check_clip_input(std::string_view input);

/// Whether check_clip_input converted `input` (false: refused or passed over).
bool clip_input_converts(std::string_view input);

}  // namespace clipcorpus::fuzz
