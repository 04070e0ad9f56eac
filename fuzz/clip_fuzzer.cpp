// libFuzzer target: the clip conversion path on arbitrary bytes (decode from
// memory through libsndfile's virtual I/O, channel averaging, frame-rate
// change, encode to memory).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/clip_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      clipcorpus::fuzz::check_clip_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "clip_fuzzer: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
