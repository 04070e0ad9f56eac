#include "app/version.hpp"

#include <sndfile.h>
#include <soxr.h>

#ifndef CLIPCORPUS_VERSION
#error "CLIPCORPUS_VERSION comes from CMakeLists.txt"
#endif

namespace clipcorpus {

std::string_view program_version() { return CLIPCORPUS_VERSION; }

std::string version_line() {
  // The libraries' own strings, so a package that runs on newer libraries
  // than it was built with says so.
  return "clipcorpus " + std::string(program_version()) + " (" + sf_version_string() + ", " +
         soxr_version() + ")";
}

}  // namespace clipcorpus
