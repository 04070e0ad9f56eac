// libFuzzer target: the program's container walk alone, against a plain
// model of its rules.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/container_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = clipcorpus::fuzz::check_container_input(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "container_fuzzer: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
