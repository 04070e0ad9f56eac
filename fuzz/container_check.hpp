#pragma once
// The body of the container fuzz target, shared with the test that replays
// its seeds: the program's container walk against a plain model of its
// rules, written over the whole file in memory.

#include <string>
#include <string_view>

namespace clipcorpus::fuzz {

/// Walks `input` with the program's reader and with the model; returns an
/// empty string when they agree on whether the file holds a format chunk
/// and samples and where the samples lie, or what differs.
std::string check_container_input(std::string_view input);

}  // namespace clipcorpus::fuzz
