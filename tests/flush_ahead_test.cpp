#include "common/flush_ahead.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace clipcorpus {
namespace {

// A flush that can be held at its start and returns the errors it is given
// in turn; the test waits for the calls themselves, never for time.
struct fake_flush {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool held = false;
  std::vector<int> errors;

  int operator()() {
    std::unique_lock lock(mutex);
    const int call = calls++;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    return call < static_cast<int>(errors.size()) ? errors[static_cast<std::size_t>(call)] : 0;
  }
  void wait_for_calls(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls >= count; });
  }
  void hold(bool value) {
    const std::lock_guard lock(mutex);
    held = value;
    changed.notify_all();
  }
};

struct served {
  fake_flush flush;
  flush_ahead queue{[this] { return flush(); }, 100};
  std::thread thread{[this] { queue.serve(); }};

  int end() {
    queue.end();
    thread.join();
    return flush.calls;
  }
};

TEST(FlushAhead, FlushesOnceForEachCompleteBatch) {
  struct row {
    const char* name;
    std::vector<std::uint64_t> closed;
    int flushes;
  };
  const std::vector<row> rows = {
      {"nothing closed", {}, 0},
      {"an incomplete batch is left to the caller", {40, 40, 19}, 0},
      {"a batch completed just before the end is still flushed", {40, 40, 20}, 1},
      {"one large file completes a batch alone", {250}, 1},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    served run;
    for (const std::uint64_t bytes : each.closed) run.queue.closed(bytes);
    EXPECT_EQ(run.end(), each.flushes);
    EXPECT_EQ(run.queue.first_error(), 0);
  }
}

TEST(FlushAhead, BatchesCompletedDuringAFlushShareTheNextOne) {
  served run;
  run.flush.hold(true);
  run.queue.closed(100);
  run.flush.wait_for_calls(1);
  // Three batches' worth closed while the first flush is under way.
  for (int i = 0; i < 3; ++i) run.queue.closed(100);
  run.flush.hold(false);
  run.flush.wait_for_calls(2);
  EXPECT_EQ(run.end(), 2);
}

TEST(FlushAhead, KeepsTheFirstErrorAndGoesOnFlushing) {
  served run;
  run.flush.errors = {0, EIO, ENOSPC};
  for (int call = 1; call <= 4; ++call) {
    run.queue.closed(100);
    run.flush.wait_for_calls(call);
  }
  EXPECT_EQ(run.end(), 4);
  EXPECT_EQ(run.queue.first_error(), EIO);
}

}  // namespace
}  // namespace clipcorpus
