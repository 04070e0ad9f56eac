/*
 * Tests the buffered file reader behind libsndfile's virtual I/O callbacks. It is opened with
 * open_file_reader before the callbacks from file_reader_io are used on it. Random seeks and reads
 * are checked against the bytes written to the file. A directory passed to convert_clip must fail
 * with the system's reason, and a missing file must throw at open.
 */
#include "intake/file_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/failure.hpp"
#include "intake/clip_conversion.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;

TEST(FileReader, ServesEveryByteAcrossItsBuffer) {
  scratch_folder folder;
  // The odd length keeps the end of the file off a round size.
  std::string bytes(700 * 1024 + 13, '\0');
  std::mt19937 generator(7);
  for (char& byte : bytes) byte = static_cast<char>(generator());
  testing::write_file(folder / "f.bin", bytes);

  file_reader reader;
  open_file_reader(reader, folder / "f.bin");
  SF_VIRTUAL_IO io = file_reader_io();
  ASSERT_EQ(io.get_filelen(&reader), static_cast<sf_count_t>(bytes.size()));
  // Reads of every size, from small ones within the buffer to ones larger
  // than it, at positions reached by every kind of seek.
  std::uniform_int_distribution<sf_count_t> size(1, 400 * 1024);
  // Positions run up to 10 bytes past the end, so some reads start beyond the file.
  std::uniform_int_distribution<sf_count_t> place(0, static_cast<sf_count_t>(bytes.size()) + 10);
  std::string out;
  for (int i = 0; i < 200; ++i) {
    const sf_count_t at = place(generator);
    switch (i % 3) {
      case 0: ASSERT_EQ(io.seek(at, SEEK_SET, &reader), at); break;
      // The offset is taken from the current position, so every seek kind lands on the same
      // absolute place.
      case 1: ASSERT_EQ(io.seek(at - io.tell(&reader), SEEK_CUR, &reader), at); break;
      default:
        ASSERT_EQ(io.seek(at - static_cast<sf_count_t>(bytes.size()), SEEK_END, &reader), at);
    }
    // Every fifth read may be up to 400 KiB; the rest are at most 9000 bytes.
    const sf_count_t wanted = i % 5 == 0 ? size(generator) : size(generator) % 9000 + 1;
    out.resize(static_cast<std::size_t>(wanted));
    const sf_count_t got = io.read(out.data(), wanted, &reader);
    // Past the end the remainder goes negative and is clamped to 0, e.g. at = size + 5 expects 0
    // bytes.
    const auto available =
        std::max<sf_count_t>(0, std::min(wanted, static_cast<sf_count_t>(bytes.size()) - at));
    ASSERT_EQ(got, available) << "at " << at << " wanted " << wanted;
    ASSERT_EQ(out.substr(0, static_cast<std::size_t>(got)),
              bytes.substr(static_cast<std::size_t>(std::min<sf_count_t>(at, static_cast<sf_count_t>(bytes.size()))),
                           static_cast<std::size_t>(got)));
    ASSERT_EQ(io.tell(&reader), at + got);
  }
  EXPECT_EQ(reader.read_error, 0);
  // A seek before the start must be refused with -1.
  EXPECT_EQ(io.seek(-1, SEEK_SET, &reader), -1);
}

TEST(FileReader, ReadErrorIsReportedWithTheSystemsReason) {
  scratch_folder folder;
  std::filesystem::create_directory(folder / "folder.wav");
  std::filesystem::create_directory(folder / "out");
  try {
    convert_clip(folder / "folder.wav", folder / "out/folder.wav");
    FAIL() << "no failure";
  } catch (const run_failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot read clip '"), std::string::npos)
        << failure.what();
    EXPECT_NE(std::string(failure.what()).find("folder.wav': Is a directory"), std::string::npos)
        << failure.what();
  }
  // A failed conversion must leave no output file behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
}

TEST(FileReader, MissingFileFailsAtOpen) {
  scratch_folder folder;
  file_reader reader;
  EXPECT_THROW(open_file_reader(reader, folder / "missing.wav"), run_failure);
}

}  // namespace
}  // namespace clipcorpus
