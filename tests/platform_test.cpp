// The platform seam against the real file system of the host it runs on.

#include "common/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "common/host.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

// Runs `call`, which must fail; checks the message's form
// "<what> '<path>': <reason>" and returns the error.
template <typename Call>
std::system_error failure_of(Call&& call, const std::string& what_and_path) {
  // Whatever `call` throws other than std::system_error is not caught here, so gtest reports it as
  // an unexpected exception.
  try {
    call();
  } catch (const std::system_error& error) {
    // The reason is the error code's own message text, so the expected message is built from
    // whatever text the host gives for that code.
    const std::string reason = error.code().message();
    // The whole text must be exactly the given prefix, ": " and the reason, so any extra word,
    // quoting or ending in the message fails here.
    EXPECT_EQ(std::string(error.what()), what_and_path + ": " + reason);
    // A reason goes at the end of a message line: no line end, no full stop.
    EXPECT_FALSE(reason.empty());
    // Host message texts can end in a full stop or a line end; these two checks catch a message
    // that passes such a text through untrimmed.
    EXPECT_NE(reason.back(), '.') << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    return error;
  }
  // Reached only when `call` returned normally.
  ADD_FAILURE() << "no failure: " << what_and_path;
  // A default error_code holds 0, which compares unequal to every errc the callers expect, so
  // their code checks fail too.
  return std::system_error(std::error_code());
}

TEST(PlatformFolder, CreatesOneNewFolderOnly) {
  scratch_folder folder;
  platform::create_new_folder(folder / "filelists");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "filelists"));
  // A second creation of the same folder must fail with file_exists rather than succeed quietly.
  const auto exists = failure_of([&] { platform::create_new_folder(folder / "filelists"); },
                                 "cannot create folder " + quoted(folder / "filelists"));
  EXPECT_EQ(exists.code(), std::errc::file_exists);
  write_file(folder / "file", "x");
  // A regular file already at the name also counts as file_exists.
  EXPECT_EQ(failure_of([&] { platform::create_new_folder(folder / "file"); },
                       "cannot create folder " + quoted(folder / "file"))
                .code(),
            std::errc::file_exists);
  // The parent "missing" does not exist and is not created for it, so the call fails with
  // no_such_file_or_directory.
  EXPECT_EQ(failure_of([&] { platform::create_new_folder(folder / "missing/wavs"); },
                       "cannot create folder " + quoted(folder / "missing/wavs"))
                .code(),
            std::errc::no_such_file_or_directory);
}

TEST(PlatformOutputFile, IsCreatedNewAndWrittenAtOffsets) {
  scratch_folder folder;
  {
    platform::output_file file(folder / "out.bin", "file");
    // Writes out of order: "world" at 6..10, "hello!" at 0..5, then " " over the "!" at 5, giving
    // "hello world".
    file.write_at(6, "world", 5);
    file.write_at(0, "hello!", 6);
    file.write_at(5, " ", 1);
    file.close();
  }
  EXPECT_EQ(read_file(folder / "out.bin"), "hello world");

  write_file(folder / "taken.txt", "keep");
  // An existing file is refused, not truncated, as the unchanged "keep" below shows.
  const auto exists = failure_of([&] { platform::output_file(folder / "taken.txt", "file"); },
                                 "cannot create file " + quoted(folder / "taken.txt"));
  EXPECT_TRUE(platform::output_file::exists_error(exists));
  EXPECT_EQ(read_file(folder / "taken.txt"), "keep");
  const auto missing = failure_of([&] { platform::output_file(folder / "none/x.txt", "file"); },
                                  "cannot create file " + quoted(folder / "none/x.txt"));
  // A missing parent folder is a failure that exists_error does not count as "exists".
  EXPECT_FALSE(platform::output_file::exists_error(missing));
}

TEST(PlatformInputFile, ReadsAtOffsetsAndStopsAtTheEnd) {
  scratch_folder folder;
  std::string bytes(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, so a read from the wrong offset would show different
  // bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  write_file(folder / "in.bin", bytes);
  platform::input_file file(folder / "in.bin", "clip");
  EXPECT_EQ(file.size(), bytes.size());
  std::string got(1000, '\0');
  // 1000 bytes from offset 123456, well inside the 307200-byte file, are read in full.
  EXPECT_EQ(file.read_at(123456, got.data(), got.size()), got.size());
  EXPECT_EQ(got, bytes.substr(123456, 1000));
  // Only 10 bytes remain past size - 10: a short read returns that count instead of failing.
  EXPECT_EQ(file.read_at(bytes.size() - 10, got.data(), got.size()), 10u);
  EXPECT_EQ(got.substr(0, 10), bytes.substr(bytes.size() - 10));
  // At exactly the end, 0 bytes read means end of file, not an error.
  EXPECT_EQ(file.read_at(bytes.size(), got.data(), got.size()), 0u);
  // An offset past 4 GiB must not wrap around to the file's start.
  EXPECT_EQ(file.read_at((std::uint64_t{1} << 32) + 1, got.data(), got.size()), 0u);
}

TEST(PlatformInputFile, MissingFileAndFolderFail) {
  scratch_folder folder;
  const auto missing = failure_of([&] { platform::input_file(folder / "missing.txt", "metadata file"); },
                                  "cannot open metadata file " + quoted(folder / "missing.txt"));
  // A missing file maps to no_such_file_or_directory, in a message that says "open" and the
  // caller's noun.
  EXPECT_EQ(missing.code(), std::errc::no_such_file_or_directory);
  // POSIX opens a folder and fails on reading it; either way it fails.
  EXPECT_THROW(
      {
        platform::input_file file(folder.path(), "metadata file");
        char byte = 0;
        file.read_at(0, &byte, 1);
      },
      std::system_error);
}

TEST(PlatformFiles, ReplaceAndRemove) {
  scratch_folder folder;
  write_file(folder / "new", "new");
  write_file(folder / "old", "old");
  // Moves "new" over "old": afterwards "old" holds "new" and "new" is gone.
  platform::replace_file(folder / "new", folder / "old");
  EXPECT_EQ(read_file(folder / "old"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));
  const auto missing = failure_of([&] { platform::replace_file(folder / "new", folder / "old"); },
                                  "cannot rename " + quoted(folder / "new") + " to " + quoted(folder / "old"));
  EXPECT_EQ(missing.code(), std::errc::no_such_file_or_directory);
  // The failed second rename leaves the target's content as it was.
  EXPECT_EQ(read_file(folder / "old"), "new");

  EXPECT_TRUE(platform::remove_file(folder / "old"));
  EXPECT_FALSE(std::filesystem::exists(folder / "old"));
  // A file already gone gives false instead of throwing.
  EXPECT_FALSE(platform::remove_file(folder / "old"));
}

TEST(PlatformFiles, IsRegularFile) {
  scratch_folder folder;
  write_file(folder / "a.wav", "x");
  std::filesystem::create_directory(folder / "folder.wav");
  EXPECT_TRUE(platform::is_regular_file(folder / "a.wav"));
  // A folder is not a regular file even with a ".wav" name.
  EXPECT_FALSE(platform::is_regular_file(folder / "folder.wav"));
  EXPECT_FALSE(platform::is_regular_file(folder / "missing.wav"));
  // A device opens like a file but is none.
  EXPECT_FALSE(platform::is_regular_file(platform::path_from_utf8(this_host.drive_letters ? "NUL" : "/dev/null")));
}

TEST(PlatformNames, NonAsciiNamesRoundTripThroughTheFileSystem) {
  const std::vector<std::string> names = {
      "grüße.wav", "Жанна.wav", "音声 clip.wav", "\xF0\x9F\x8E\xA4.wav", "e\xCC\x81.wav",
  };
  scratch_folder folder;
  for (const std::string& name : names) {
    // Converts to a path and back before any file exists, so conversion faults show apart from
    // file-system ones.
    EXPECT_EQ(platform::utf8_of(platform::path_from_utf8(name)), name);
    platform::output_file file(folder / name, "file");
    file.write_at(0, name.data(), name.size());
    file.close();
    EXPECT_TRUE(platform::is_regular_file(folder / name)) << name;
  }
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    listed.push_back(platform::utf8_of(entry.path().filename()));
  std::vector<std::string> expected = names;
  // Both are sorted because directory_iterator's order is unspecified; the byte-wise comparison
  // also fails if the file system stored any name in another form.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const std::string& name : names) EXPECT_EQ(read_file(folder / name), name);
}

TEST(PlatformCpus, AtLeastOneAndNoMoreThanTheMachineHas) {
  const unsigned usable = platform::usable_cpu_count();
  EXPECT_GE(usable, 1u);
  // hardware_concurrency returns 0 when the count is unknown, so the upper bound is checked only
  // when it is known.
  if (std::thread::hardware_concurrency() > 0) {
    EXPECT_LE(usable, std::thread::hardware_concurrency());
  }
}

}  // namespace
}  // namespace clipcorpus
