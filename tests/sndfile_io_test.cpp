/*
 * Tests the libsndfile virtual I/O callbacks over byte_source and byte_sink, and how convert_clip
 * and convert_bytes report failures. A random walk of seeks and reads must behave the same over a
 * file read through a lent buffer as over memory. A table checks the seek arithmetic and its
 * refusals. A sink must rewrite a header, write through its buffer, and keep a failed write to
 * rethrow at flush_sink. The last tests check that a failed read or write is reported with the
 * clip's name and the system's reason.
 */
#include "intake/sndfile_io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>
#include <vector>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "common/host.hpp"
#include "intake/clip_conversion.hpp"
#include "tests/test_support.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;

// The largest seek offset, used to push the seek arithmetic to overflow.
constexpr sf_count_t most = std::numeric_limits<sf_count_t>::max();

// The same random walk of seeks and reads over a file and over memory must
// give the bytes themselves, the same positions and the same results.
TEST(ByteSource, FileAndMemoryServeTheSameBytesAcrossTheBuffer) {
  scratch_folder folder;
  // 700 KB plus 13 bytes is larger than the 256 KB block and no multiple of it, so reads must
  // cross block edges.
  std::string bytes(700 * 1024 + 13, '\0');
  std::mt19937 generator(7);
  for (char& byte : bytes) byte = static_cast<char>(generator());
  testing::write_file(folder / "f.bin", bytes);
  platform::input_file file(folder / "f.bin", "clip");
  std::vector<char> block(256 * 1024);
  byte_source from_file;
  from_file.size = file.size();
  from_file.buffer = block;
  // The file source fills its lent buffer by calling read_at on the open file.
  from_file.read_at = [&file](std::uint64_t offset, char* out, std::size_t count) {
    return file.read_at(offset, out, count);
  };
  // from_file is moved into the array while file stays in scope, since the lambda holds it by
  // reference.
  byte_source sources[] = {std::move(from_file), memory_byte_source(bytes)};
  SF_VIRTUAL_IO io = byte_source_io();
  const auto size = static_cast<sf_count_t>(bytes.size());

  std::uniform_int_distribution<sf_count_t> length(1, 400 * 1024);
  // Positions reach up to 10 bytes past the end, where a seek succeeds and a read gives nothing.
  std::uniform_int_distribution<sf_count_t> place(0, size + 10);
  for (byte_source& source : sources) {
    ASSERT_EQ(io.get_filelen(&source), size);
    std::mt19937 walk(11);
    std::string out;
    for (int i = 0; i < 200; ++i) {
      const sf_count_t at = place(walk);
      // The three whence kinds take turns, each with its offset worked out so that the result is
      // at. For SEEK_END, at - size is zero or negative, or up to 10.
      switch (i % 3) {
        case 0: ASSERT_EQ(io.seek(at, SEEK_SET, &source), at); break;
        case 1: ASSERT_EQ(io.seek(at - io.tell(&source), SEEK_CUR, &source), at); break;
        default: ASSERT_EQ(io.seek(at - size, SEEK_END, &source), at);
      }
      // One read in five can be up to 400 KB, larger than the buffer; the others are 1 to 9000
      // bytes.
      const sf_count_t wanted = i % 5 == 0 ? length(walk) : length(walk) % 9000 + 1;
      out.resize(static_cast<std::size_t>(wanted));
      const sf_count_t got = io.read(out.data(), wanted, &source);
      // For example, at = size - 3 with wanted = 10 gives 3. At = size + 5 makes size - at = -5,
      // so the result is 0.
      const sf_count_t available = std::max<sf_count_t>(0, std::min(wanted, size - at));
      ASSERT_EQ(got, available) << "at " << at << " wanted " << wanted;
      if (got > 0) {
        ASSERT_EQ(out.substr(0, static_cast<std::size_t>(got)),
                  bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(got)));
      }
      // A read moves the position by exactly the bytes it gave.
      ASSERT_EQ(io.tell(&source), at + got);
    }
    // No step of the walk may have set failure.
    EXPECT_FALSE(source.failure);
  }
}

TEST(ByteSource, SeeksCheckTheirArithmetic) {
  struct row {
    std::uint64_t position, size;
    sf_count_t offset;
    int whence;
    sf_count_t expected;
  };
  // Each row starts at position 5 in 100 bytes, and -1 means refused. SEEK_CUR with -5 gives 5 - 5
  // = 0, while -6 gives -1. most - 4 plus 5 is most + 1, beyond what sf_count_t holds.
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
  SF_VIRTUAL_IO io = byte_source_io();
  for (const row& r : rows) {
    // Each row gets a fresh source, so one row's position cannot carry into the next.
    byte_source source;
    source.size = r.size;
    source.position = r.position;
    EXPECT_EQ(io.seek(r.offset, r.whence, &source), r.expected)
        << r.position << " " << r.offset << " " << r.whence;
    // A refused seek leaves the position where it was.
    EXPECT_EQ(source.position, r.expected < 0 ? r.position : static_cast<std::uint64_t>(r.expected));
  }
}

TEST(ByteSink, RewritesAHeaderAndWritesThroughItsBuffer) {
  std::vector<char> block(64 * 1024);
  // The sink runs once without and once with a lent 64 KB block, and both runs must give the same
  // bytes.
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
      // from is how far into body the writes have got, with the header's 6 bytes taken off; a
      // piece of 0 means the rest of body. For example, after the first piece the position is
      // 65536 and from is 65530.
      const std::size_t from = sink.position - 6;
      const std::size_t size = piece == 0 ? body.size() - from : piece;
      ASSERT_EQ(io.write(body.data() + from, static_cast<sf_count_t>(size), &sink),
                static_cast<sf_count_t>(size));
    }
    // Going back to 0 and writing 6 bytes overwrites the header in place, so the end stays at 6 +
    // body.size().
    ASSERT_EQ(io.seek(0, SEEK_SET, &sink), 0);
    ASSERT_EQ(io.write("header", 6, &sink), 6);
    ASSERT_EQ(io.seek(0, SEEK_END, &sink), static_cast<sf_count_t>(6 + body.size()));
    ASSERT_EQ(io.write("end", 3, &sink), 3);
    // The comparison comes only after flush_sink, by which point every write must have reached
    // bytes.
    flush_sink(sink);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "header" + body + "end") << lent;
  }
}

TEST(ByteSink, AFailedWriteIsKeptAndRethrown) {
  byte_sink sink;
  // Every write_at throws, so the first write that reaches it fails.
  sink.write_at = [](std::uint64_t, const char*, std::size_t) {
    throw std::runtime_error("disk gone");
  };
  SF_VIRTUAL_IO io = byte_sink_io();
  const std::string big(300 * 1024, 'x');
  // The exception does not come out of the callback: write reports 0 bytes, and so does the later
  // write.
  EXPECT_EQ(io.write(big.data(), static_cast<sf_count_t>(big.size()), &sink), 0);
  EXPECT_EQ(io.write("y", 1, &sink), 0);
  // flush_sink throws the exception kept from the failed write.
  EXPECT_THROW(flush_sink(sink), std::runtime_error);
}

TEST(ClipConversion, ReadErrorIsReportedWithTheSystemsReason) {
  scratch_folder folder;
  // A folder named like a clip, so opening or reading it as a file fails.
  std::filesystem::create_directory(folder / "folder.wav");
  std::filesystem::create_directory(folder / "out");
  try {
    convert_clip(folder / "folder.wav", folder / "out/folder.wav");
    FAIL() << "no failure";
  } catch (const std::exception& failure) {
    const std::string message = failure.what();
    // Windows refuses to open a folder as a file; POSIX opens it, and the read fails.
    const char* failed = this_host.windows_names ? "cannot open clip '" : "cannot read clip '";
    EXPECT_NE(message.find(failed), std::string::npos) << message;
    EXPECT_NE(message.find("folder.wav': Is a directory"), std::string::npos) << message;
  }
  // A clip that failed must leave no output behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
}

// Runs operation and gives the message of the exception it throws, or "no failure" when it throws
// none.
std::string failure_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "no failure";
}

// libsndfile sees a failed read or write only as a short count: the failure
// itself is the reason given, not what libsndfile makes of the short count.
TEST(ConvertBytes, AFailedReadOrWriteInsideTheDecoderIsTheReasonGiven) {
  const std::vector<char> clip = samples::clip_bytes(
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 200000}, samples::speech_like(44100, 1));
  const std::string_view bytes(clip.data(), clip.size());
  // whole reads straight from the clip bytes in memory.
  const read_function whole = memory_byte_source(bytes).read_at;
  // Past the first 400 KB, well inside the samples.
  const read_function failing_read = [whole](std::uint64_t offset, char* out, std::size_t count) {
    // Any read that reaches past byte 400000 throws, and its message must come out of
    // convert_bytes unchanged.
    if (offset + count > 400000) throw std::runtime_error("cannot read clip 'c.wav': Input/output error");
    return whole(offset, out, count);
  };
  std::vector<char> block(256 * 1024);
  sample_blocks samples;
  std::vector<char> written;
  byte_sink sink = memory_byte_sink(written);
  // The reason given is the one thrown by the read, not a libsndfile message about a short count.
  EXPECT_EQ(failure_of([&] {
              convert_bytes(bytes.size(), failing_read, block, sink, samples, "'c.wav'", "'t.wav'");
            }),
            "cannot read clip 'c.wav': Input/output error");

  byte_sink full;
  full.write_at = [](std::uint64_t, const char*, std::size_t) {
    // Every write fails as on a full disk. The report must name the target and give the system's
    // reason for ENOSPC.
    throw std::system_error(ENOSPC, std::generic_category(), "write");
  };
  EXPECT_EQ(failure_of([&] {
              convert_bytes(bytes.size(), whole, block, full, samples, "'c.wav'", "'t.wav'");
            }),
            "cannot write clip 't.wav': No space left on device");
}

}  // namespace
}  // namespace clipcorpus
