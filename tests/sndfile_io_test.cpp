#include "intake/sndfile_io.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "intake/clip_conversion.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;

constexpr sf_count_t most = std::numeric_limits<sf_count_t>::max();

// The same random walk of seeks and reads over a file and over memory must
// give the bytes themselves, the same positions and the same results.
TEST(ByteSource, FileAndMemoryServeTheSameBytesAcrossTheBuffer) {
  scratch_folder folder;
  std::string bytes(700 * 1024 + 13, '\0');
  std::mt19937 generator(7);
  for (char& byte : bytes) byte = static_cast<char>(generator());
  testing::write_file(folder / "f.bin", bytes);
  platform::input_file file(folder / "f.bin", "clip");
  std::vector<char> block(256 * 1024);
  byte_source sources[] = {file_byte_source(file, block), memory_byte_source(bytes)};
  SF_VIRTUAL_IO io = byte_source_io();
  const auto size = static_cast<sf_count_t>(bytes.size());

  std::uniform_int_distribution<sf_count_t> length(1, 400 * 1024);
  std::uniform_int_distribution<sf_count_t> place(0, size + 10);
  for (byte_source& source : sources) {
    ASSERT_EQ(io.get_filelen(&source), size);
    std::mt19937 walk(11);
    std::string out;
    for (int i = 0; i < 200; ++i) {
      const sf_count_t at = place(walk);
      switch (i % 3) {
        case 0: ASSERT_EQ(io.seek(at, SEEK_SET, &source), at); break;
        case 1: ASSERT_EQ(io.seek(at - io.tell(&source), SEEK_CUR, &source), at); break;
        default: ASSERT_EQ(io.seek(at - size, SEEK_END, &source), at);
      }
      const sf_count_t wanted = i % 5 == 0 ? length(walk) : length(walk) % 9000 + 1;
      out.resize(static_cast<std::size_t>(wanted));
      const sf_count_t got = io.read(out.data(), wanted, &source);
      const sf_count_t available = std::max<sf_count_t>(0, std::min(wanted, size - at));
      ASSERT_EQ(got, available) << "at " << at << " wanted " << wanted;
      if (got > 0) {
        ASSERT_EQ(out.substr(0, static_cast<std::size_t>(got)),
                  bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(got)));
      }
      ASSERT_EQ(io.tell(&source), at + got);
    }
    EXPECT_FALSE(source.failure);
  }
}

TEST(SeekTarget, ChecksItsArithmetic) {
  struct row {
    std::uint64_t position, size;
    sf_count_t offset;
    int whence;
    sf_count_t expected;
  };
  const row rows[] = {
      {5, 100, 0, SEEK_SET, 0},
      {5, 100, 101, SEEK_SET, 101},        // past the end, as a file allows
      {5, 100, -1, SEEK_SET, -1},          // before the start
      {5, 100, -5, SEEK_CUR, 0},
      {5, 100, -6, SEEK_CUR, -1},
      {5, 100, -100, SEEK_END, 0},
      {5, 100, -101, SEEK_END, -1},
      {5, 100, most, SEEK_SET, most},
      {5, 100, most - 4, SEEK_CUR, -1},    // would overflow
      {5, 100, most - 100, SEEK_END, most},
      {5, 100, most - 99, SEEK_END, -1},
      {5, 100, std::numeric_limits<sf_count_t>::min(), SEEK_CUR, -1},
      {5, 100, 0, 7, -1},                  // no such whence
  };
  for (const row& r : rows)
    EXPECT_EQ(seek_target(r.position, r.size, r.offset, r.whence), r.expected)
        << r.position << " " << r.offset << " " << r.whence;
}

TEST(ByteSink, RewritesAHeaderAndWritesThroughItsBuffer) {
  std::vector<char> block(64 * 1024);
  for (const bool lent : {false, true}) {
    std::vector<char> bytes;
    byte_sink sink = memory_byte_sink(bytes);
    if (lent) sink.buffer = block;
    SF_VIRTUAL_IO io = byte_sink_io();
    const std::string body(300 * 1024, 'b');
    ASSERT_EQ(io.write("HEADER", 6, &sink), 6);
    // Pieces that fill the buffer exactly, overflow it and exceed it.
    for (const std::size_t piece : {std::size_t{64 * 1024 - 6}, std::size_t{5000},
                                    std::size_t{70 * 1024}, std::size_t{0}}) {
      const std::size_t from = sink.position - 6;
      const std::size_t size = piece == 0 ? body.size() - from : piece;
      ASSERT_EQ(io.write(body.data() + from, static_cast<sf_count_t>(size), &sink),
                static_cast<sf_count_t>(size));
    }
    ASSERT_EQ(io.seek(0, SEEK_SET, &sink), 0);
    ASSERT_EQ(io.write("header", 6, &sink), 6);
    ASSERT_EQ(io.seek(0, SEEK_END, &sink), static_cast<sf_count_t>(6 + body.size()));
    ASSERT_EQ(io.write("end", 3, &sink), 3);
    flush_sink(sink);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "header" + body + "end") << lent;
  }
}

TEST(ByteSink, AFailedWriteIsKeptAndRethrown) {
  byte_sink sink;
  sink.write_at = [](std::uint64_t, const char*, std::size_t) {
    throw std::runtime_error("disk gone");
  };
  SF_VIRTUAL_IO io = byte_sink_io();
  const std::string big(300 * 1024, 'x');
  EXPECT_EQ(io.write(big.data(), static_cast<sf_count_t>(big.size()), &sink), 0);
  EXPECT_EQ(io.write("y", 1, &sink), 0);
  EXPECT_THROW(flush_sink(sink), std::runtime_error);
}

TEST(ClipConversion, ReadErrorIsReportedWithTheSystemsReason) {
  scratch_folder folder;
  std::filesystem::create_directory(folder / "folder.wav");
  std::filesystem::create_directory(folder / "out");
  try {
    convert_clip(folder / "folder.wav", folder / "out/folder.wav");
    FAIL() << "no failure";
  } catch (const std::exception& failure) {
    const std::string message = failure.what();
    EXPECT_NE(message.find("cannot read clip '"), std::string::npos) << message;
    EXPECT_NE(message.find("folder.wav': Is a directory"), std::string::npos) << message;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
}

}  // namespace
}  // namespace clipcorpus
