#pragma once
// The body of the container fuzz target, shared with the test that replays
// its seeds: the program's container walk on arbitrary bytes, held to the
// bounds and invariants any walk must keep (not to a copy of its rules).

#include <string>
#include <string_view>

namespace clipcorpus::fuzz {

/// Walks `input` with the program's reader; returns an empty string when
/// every read lay inside the file, a refusal has a reason, and a plan's
/// samples, tail and format lie inside the file and hold no more frames
/// than their bytes can; otherwise what is wrong.
std::string check_container_input(std::string_view input);

}  // namespace clipcorpus::fuzz
