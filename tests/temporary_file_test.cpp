/*
 * Tests temporary_file: a file created beside its target under a hidden ".clipcorpus-…part" name.
 * commit puts it in place of the target, and it is removed when never committed, including after a
 * move. A failure to create it names the target.
 */
#include "intake/temporary_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/platform.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::read_file;
using testing::scratch_folder;
using testing::tree;
using testing::write_file;
using strings = std::vector<std::string>;

TEST(TemporaryFile, StandsBesideItsTargetUntilCommittedOverIt) {
  scratch_folder folder;
  // A non-ASCII target name, with an older file already in place that commit must replace.
  const std::filesystem::path target = folder / "Жанна.wav";
  write_file(target, "an older clip of that name");
  temporary_file written(target);
  const std::string name = platform::utf8_of(written.path().filename());
  EXPECT_EQ(written.path().parent_path(), folder.path());
  EXPECT_TRUE(name.starts_with(".clipcorpus-") && name.ends_with(".part")) << name;
  written.file().write_at(0, "new", 3);
  // Writing the temporary leaves the target as it was until commit.
  EXPECT_EQ(read_file(target), "an older clip of that name");
  written.commit();
  EXPECT_EQ(read_file(target), "new");
  // After commit only the target remains and the temporary name is gone.
  EXPECT_EQ(tree(folder.path()), strings{"Жанна.wav"});
}

TEST(TemporaryFile, LeavesNothingWhenNotCommitted) {
  scratch_folder folder;
  {
    temporary_file first(folder / "a.wav");
    temporary_file second(folder / "a.wav");
    // Two temporaries for one target get distinct names.
    EXPECT_NE(first.path(), second.path());
    first.file().write_at(0, "half", 4);
    // A moved-from temporary owns nothing; the moved-to one removes it.
    temporary_file moved(std::move(second));
    EXPECT_EQ(tree(folder.path()).size(), 2u);
  }
  // Leaving the scope removes both files, the one written to and the one moved.
  EXPECT_TRUE(tree(folder.path()).empty());
}

TEST(TemporaryFile, FailureNamesTheTarget) {
  scratch_folder folder;
  // The parent folder does not exist, so creating the temporary fails.
  const std::filesystem::path target = folder / "missing/a.wav";
  try {
    temporary_file written(target);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    const std::string message = failure.what();
    const std::string start = "cannot create a temporary file for " + quoted(target) + ": ";
    EXPECT_EQ(message.substr(0, start.size()), start);
    // The system's reason must follow the prefix.
    EXPECT_GT(message.size(), start.size());
  }
}

}  // namespace
}  // namespace clipcorpus
