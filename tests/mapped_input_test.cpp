// The mapped reading of an input file, against the real file system.

#include "common/platform_mapping.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "common/failure.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 generator(3);
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Forward in the steps libsndfile takes, past the pages handed back, then
// back to the start and at random places: every read gives the file's bytes.
TEST(MappedInput, ReadsTheFileItselfWhereverAndStopsAtItsEnd) {
  scratch_folder folder;
  const std::string bytes = random_bytes((11u << 20) + 5);
  testing::write_file(folder / "long.wav", bytes);
  platform::input_file file(folder / "long.wav", "clip");
  platform::mapped_input mapping(file, folder / "long.wav", "clip");
  if (!mapping.mapped()) GTEST_SKIP() << "this host reads its files without mapping them";
  std::vector<char> out(65536);
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t got = mapping.read_at(offset, out.data(), 8192);
    ASSERT_EQ(got, std::min<std::size_t>(8192, bytes.size() - offset));
    ASSERT_EQ(std::string(out.data(), got), bytes.substr(offset, got)) << offset;
    offset += got;
  }
  EXPECT_EQ(mapping.read_at(bytes.size(), out.data(), 10), 0u);
  EXPECT_EQ(mapping.read_at(bytes.size() + 4096, out.data(), 10), 0u);
  std::mt19937 walk(5);
  std::uniform_int_distribution<std::uint64_t> place(0, bytes.size() - 1);
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t at = i == 0 ? 0 : place(walk);
    const std::size_t got = mapping.read_at(at, out.data(), out.size());
    ASSERT_EQ(got, std::min<std::size_t>(out.size(), bytes.size() - at));
    ASSERT_EQ(std::string(out.data(), got), bytes.substr(at, got)) << at;
  }
}

// A clip cut short after it was mapped (another program truncated it) is
// a failed read, named after the clip, and not the end of the process.
TEST(MappedInput, AFileCutShortWhileMappedFailsTheReadOnly) {
  scratch_folder folder;
  const std::string bytes = random_bytes(256 * 1024);
  testing::write_file(folder / "cut.wav", bytes);
  platform::input_file file(folder / "cut.wav", "clip");
  platform::mapped_input mapping(file, folder / "cut.wav", "clip");
  if (!mapping.mapped()) GTEST_SKIP() << "this host reads its files without mapping them";
  std::filesystem::resize_file(folder / "cut.wav", 4096);
  std::vector<char> out(8192);
  ASSERT_EQ(mapping.read_at(0, out.data(), 4096), 4096u);
  EXPECT_EQ(std::string(out.data(), 4096), bytes.substr(0, 4096));
  for (const std::uint64_t at : {std::uint64_t{4096}, std::uint64_t{100000}, std::uint64_t{0}}) {
    try {
      mapping.read_at(at, out.data(), at == 0 ? out.size() : 10);
      ADD_FAILURE() << "a read at " << at << " past the cut gave bytes";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::error_code(EIO, std::generic_category()));
      EXPECT_EQ(std::string(error.what()),
                "cannot read clip " + quoted(folder / "cut.wav") + ": " + error.code().message());
    }
  }
  // What is left of the file still reads.
  EXPECT_EQ(mapping.read_at(10, out.data(), 10), 10u);
}

}  // namespace
}  // namespace clipcorpus
