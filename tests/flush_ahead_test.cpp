#include "common/flush_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace clipcorpus {
namespace {

using strings = std::vector<std::string>;

// Records every flush in order, "file x" or "folder x"; a file named
// "fail-*" fails, and "slow-fail" waits until "fail-fast" has failed, so
// that the later file fails first. The test waits for calls, never for time.
struct fake_flushes {
  std::mutex mutex;
  std::condition_variable changed;
  strings calls;
  bool fast_failed = false;

  void file(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::unique_lock lock(mutex);
    if (name == "slow-fail") changed.wait(lock, [this] { return fast_failed; });
    calls.push_back("file " + name);
    if (name == "fail-fast") {
      fast_failed = true;
      changed.notify_all();
    }
    if (name.find("fail") != std::string::npos) throw std::runtime_error("cannot flush " + name);
  }
  void folder(const std::filesystem::path& path) {
    const std::lock_guard lock(mutex);
    calls.push_back("folder " + path.string());
  }
};

std::vector<std::filesystem::path> paths_of(const strings& names) {
  return {names.begin(), names.end()};
}

TEST(FlushAhead, EveryFileOnceThenTheFolders) {
  for (const unsigned threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    fake_flushes fake;
    {
      flush_ahead flushing([&](const auto& path) { fake.file(path); },
                           [&](const auto& path) { fake.folder(path); }, threads);
      for (const char* name : {"a", "b", "c", "b"}) flushing.flush_later(name);
      flushing.finish(paths_of({"list1", "list2"}), paths_of({"wavs", "filelists"}));
    }
    strings files(fake.calls.begin(), fake.calls.end() - 2);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (strings{"file a", "file b", "file b", "file c", "file list1", "file list2"}));
    strings folders(fake.calls.end() - 2, fake.calls.end());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (strings{"folder filelists", "folder wavs"}));
  }
}

// The failure reported is that of the earliest file handed over that
// failed, although a later one failed first; no folder is flushed then.
TEST(FlushAhead, TheFirstFailureInOrderAndNoFolderAfterIt) {
  for (const unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    fake_flushes fake;
    fake.fast_failed = threads == 0;  // one thread flushes in order anyway
    flush_ahead flushing([&](const auto& path) { fake.file(path); },
                         [&](const auto& path) { fake.folder(path); }, threads);
    for (const char* name : {"a", "slow-fail", "b", "fail-fast", "c"}) flushing.flush_later(name);
    try {
      flushing.finish(paths_of({"list"}), paths_of({"wavs"}));
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), "cannot flush slow-fail");
    }
    const std::lock_guard lock(fake.mutex);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "folder wavs"), 0);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "file list"), 1);
  }
}

}  // namespace
}  // namespace clipcorpus
