#pragma once
/// The program's version, set once in CMakeLists.txt (project VERSION).

#include <string>
#include <string_view>

namespace clipcorpus {

/// The version of clipcorpus, e.g. "1.0.0".
std::string_view program_version();

/// What --version prints, without the line terminator: the program's version
/// and those of the libsndfile and libsoxr loaded at run time, e.g.
/// "clipcorpus 1.0.0 (libsndfile-1.2.0, libsoxr-0.1.3)".
std::string version_line();

}  // namespace clipcorpus
