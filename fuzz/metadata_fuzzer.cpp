// libFuzzer target: the metadata reading path (line splitting fed in blocks,
// strict UTF-8, field cutting, the bare-name rule for both hosts, the reader).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/metadata_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      clipcorpus::fuzz::check_metadata_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "metadata_fuzzer: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
