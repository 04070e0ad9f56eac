// Converting clip after clip on one thread reuses the thread's blocks: a
// large block allocated per clip or per block grows and trims the heap each
// time, and the fresh pages' faults cost more than the arithmetic. This
// executable replaces operator new to count the large blocks each thread
// allocates.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "intake/clip_conversion.hpp"
#include "tests/test_support.hpp"
#include "tools/sample_audio.hpp"

namespace {

constexpr std::size_t large_block = 8 * 1024;
thread_local std::size_t large_blocks = 0;

}  // namespace

// GCC takes the free() below for one of a block from new wherever the two
// are inlined together; here they are the same allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (size >= large_block) ++large_blocks;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }

namespace clipcorpus {
namespace {

TEST(ClipConversionMemory, ManyClipsOnOneThreadAllocateTheirLargeBlocksOnce) {
  testing::scratch_folder folder;
  std::filesystem::create_directory(folder / "out");
  // Every road through the pipeline: resampled or not, one channel or
  // several, each longer than the byte and sample blocks.
  const samples::clip_recipe shapes[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3 * 44100},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, 3 * 48000},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 22050, 1, 3 * 22050},
      {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16000, 6, 3 * 16000},
  };
  std::vector<std::filesystem::path> sources;
  for (const samples::clip_recipe& shape : shapes) {
    sources.push_back(folder / ("clip" + std::to_string(sources.size()) + ".wav"));
    samples::write_clip(sources.back(), shape, samples::speech_like(shape.rate, 5));
  }

  // A thread of its own, so that its blocks are made here.
  std::size_t first_round = 0;
  std::size_t later_rounds = 0;
  std::thread converter([&] {
    const auto round = [&] {
      const std::size_t before = large_blocks;
      for (const std::filesystem::path& source : sources)
        convert_clip(source, folder / "out" / source.filename());
      return large_blocks - before;
    };
    first_round = round();
    for (int i = 0; i < 10; ++i) later_rounds += round();
  });
  converter.join();

  EXPECT_GE(first_round, 2u) << "the byte blocks are made on the thread's first clip";
  EXPECT_LE(first_round, 12u);
  EXPECT_EQ(later_rounds, 0u) << "large blocks allocated again for later clips";
  for (const std::filesystem::path& source : sources)
    EXPECT_TRUE(std::filesystem::exists(folder / "out" / source.filename()));
}

}  // namespace
}  // namespace clipcorpus
