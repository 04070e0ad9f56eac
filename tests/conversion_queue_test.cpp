#include "intake/conversion_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <future>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using namespace std::chrono_literals;
using testing::scratch_folder;
using testing::tree;
using strings = std::vector<std::string>;

// A stand-in for clip conversion whose clips take as long as their names
// say: "fastN" a random few milliseconds, "long" until it is told to stop
// (or 20 s), "bad" fails with a message, "oom" runs out of memory, "full"
// finds the disk full, "crowded" finds it full the first time it is
// converted, as when the clips converted beside it had taken the room. Each
// block of work is one millisecond, and the stop request is asked after it.
struct fake_conversion {
  std::atomic<int> stopped_long{0};
  std::atomic<bool> long_ran_out{false};
  std::atomic<int> in_flight{0};
  std::atomic<int> crowded_attempts{0};
  /// From crowded's second attempt on: the most clips in flight at once, and
  /// whether any clip was converted on a thread other than `caller`.
  std::atomic<int> most_in_flight_after_crowded{0};
  std::atomic<bool> off_caller_after_crowded{false};
  std::thread::id caller = std::this_thread::get_id();
  std::promise<void> long_began;
  std::mutex mutex;
  std::mt19937 random{3};

  temporary_file operator()(const std::filesystem::path& source, const std::filesystem::path& target,
                            const stop_request& stop) {
    const std::string name = source.filename().string();
    const int flying = ++in_flight;
    struct leaving {
      std::atomic<int>& count;
      ~leaving() { --count; }
    } leave{in_flight};
    if (name.starts_with("full") || (name.starts_with("crowded") && crowded_attempts++ == 0))
      fail("cannot write clip '" + name + "'", std::make_error_code(std::errc::no_space_on_device));
    if (crowded_attempts.load() > 1) {
      int most = most_in_flight_after_crowded.load();
      while (flying > most && !most_in_flight_after_crowded.compare_exchange_weak(most, flying)) {
      }
      if (std::this_thread::get_id() != caller) off_caller_after_crowded = true;
    }
    if (name.starts_with("long")) long_began.set_value();
    temporary_file written(target);
    int blocks = 0;
    if (name.starts_with("fast")) {
      const std::lock_guard lock(mutex);
      blocks = static_cast<int>(random() % 6);
    }
    if (name.starts_with("long")) blocks = 20000;
    for (int block = 0; block < blocks; ++block) {
      std::this_thread::sleep_for(1ms);
      if (stop()) {
        if (name.starts_with("long")) ++stopped_long;
        throw std::runtime_error("stopped " + name);
      }
    }
    if (name.starts_with("long")) long_ran_out = true;
    if (name.starts_with("bad")) throw std::runtime_error("cannot decode clip '" + name + "'");
    if (name.starts_with("oom")) throw std::bad_alloc();
    const std::string text = "clip " + name;
    written.file().write_at(0, text.data(), text.size());
    return written;
  }
};

class ConversionQueue : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder / "out"); }

  // Runs the queue over `names`; checks at every announcement that the
  // targets of all earlier items stand under their names and no later one does.
  strings run(const strings& names, audio_data& collected) {
    strings announced;
    conversion_queue queue(
        GetParam(), std::ref(conversion),
        [&](const std::filesystem::path& source) {
          const std::size_t index = announced.size();
          announced.push_back(source.filename().string());
          EXPECT_EQ(collected.size(), index);
          const std::set<std::string> earlier(names.begin(), names.begin() + static_cast<long>(index));
          for (const std::string& name : names) {
            const bool stands = std::filesystem::exists(folder / "out" / name);
            EXPECT_EQ(stands, earlier.contains(name)) << name << " at announcement " << index;
          }
        },
        collected);
    try {
      for (const std::string& name : names)
        queue.submit({name, "text of " + name}, folder / "in" / name, folder / "out" / name);
      queue.finish();
    } catch (...) {
      failed_after = announced;
      throw;
    }
    return announced;
  }

  static strings fast_clips(int count) {
    strings names;
    for (int i = 0; i < count; ++i) names.push_back("fast" + std::to_string(i) + ".wav");
    return names;
  }

  scratch_folder folder;
  fake_conversion conversion;
  strings failed_after;
};

TEST_P(ConversionQueue, CommitsInMetadataOrder) {
  strings names = fast_clips(30);
  names.push_back("fast3.wav");  // a duplicate
  audio_data collected;
  EXPECT_EQ(run(names, collected), names);
  ASSERT_EQ(collected.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(collected[i].original_wav_filename, names[i]);
  strings expected = fast_clips(30);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(folder / "out"), expected);
  EXPECT_EQ(testing::read_file(folder / "out/fast7.wav"), "clip fast7.wav");
}

// Whatever fails, the run stops there as one clip at a time would: the
// clips before it stand, nothing after it does, no temporary is left, and a
// clip after it that is being converted is stopped, not waited for.
TEST_P(ConversionQueue, FailureEndsTheRunAfterTheClipsBeforeIt) {
  struct row {
    const char* failing;
    std::string message;
  };
  for (const row& r : {row{"bad.wav", "cannot decode clip 'bad.wav'"}, row{"oom.wav", "cannot convert clip " + quoted(folder / "in" / "oom.wav") + ": out of memory"}}) {
    SCOPED_TRACE(r.failing);
    std::filesystem::remove_all(folder / "out");
    std::filesystem::create_directories(folder / "out");
    conversion.stopped_long = 0;
    strings names = fast_clips(6);
    names.push_back(r.failing);
    names.push_back("long.wav");
    const strings after = fast_clips(10);
    names.insert(names.end(), after.begin() + 6, after.end());
    audio_data collected;
    const auto start = std::chrono::steady_clock::now();
    try {
      run(names, collected);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& failure) {
      EXPECT_EQ(std::string(failure.what()), r.message);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failed_after, strings(names.begin(), names.begin() + 7));
    ASSERT_EQ(collected.size(), 6u);
    strings expected = fast_clips(6);
    EXPECT_EQ(tree(folder / "out"), expected);
    EXPECT_FALSE(conversion.long_ran_out);
    // The long clip, when a worker had begun it, was stopped within a block.
    EXPECT_LT(took, 10s);
  }
}

// A fault of the caller's own (the metadata file further down) still lets
// the clips submitted before it finish and stand.
TEST_P(ConversionQueue, FinishAfterACallersFaultCommitsWhatWasSubmitted) {
  audio_data collected;
  strings announced;
  {
    conversion_queue queue(GetParam(), std::ref(conversion),
                           [&](const std::filesystem::path& source) {
                             announced.push_back(source.filename().string());
                           },
                           collected);
    for (const std::string& name : fast_clips(5))
      queue.submit({name, ""}, folder / "in" / name, folder / "out" / name);
    queue.finish();
  }
  EXPECT_EQ(announced, fast_clips(5));
  EXPECT_EQ(collected.size(), 5u);
  EXPECT_EQ(tree(folder / "out"), fast_clips(5));
}

// With workers only: without them nothing is converted before its line.
class ConversionQueueWithWorkers : public ConversionQueue {};

// A failure of the caller's own while the first clip is being converted
// (its progress line cannot be printed) stops that clip too.
TEST_P(ConversionQueueWithWorkers, AFailedAnnouncementStopsTheClipInFlight) {
  audio_data collected;
  const auto start = std::chrono::steady_clock::now();
  std::future<void> began = conversion.long_began.get_future();
  try {
    conversion_queue queue(GetParam(), std::ref(conversion),
                           [&began](const std::filesystem::path&) {
                             // A guard, not a guess: the worker signals its start.
                             EXPECT_EQ(began.wait_for(20s), std::future_status::ready);
                             throw std::runtime_error("cannot write to standard output");
                           },
                           collected);
    queue.submit({"long.wav", ""}, folder / "in/long.wav", folder / "out/long.wav");
    queue.finish();
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()), "cannot write to standard output");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(conversion.long_ran_out);
  EXPECT_EQ(conversion.stopped_long, 1);
  EXPECT_EQ(tree(folder / "out"), strings{});
}

// A disk full or too many open files may come of the clips converted
// beside the oldest one: it is tried again alone before it fails the run,
// and the run ends as one clip at a time would have ended it. From then on
// the workers are gone: every clip is converted alone, on the caller's
// thread. Without workers nothing was beside it, and the shortage stands.
TEST_P(ConversionQueue, AShortageOfTheOldestClipIsTriedAgainAlone) {
  const std::string disk_full = std::make_error_code(std::errc::no_space_on_device).message();
  const bool workers = GetParam() > 0;
  struct row {
    const char* failing;
    std::size_t standing;  // clips in place at the end
    std::string message;   // empty: no failure
  };
  const row rows[] = {
      {"crowded.wav", workers ? 12u : 5u, workers ? "" : "cannot write clip 'crowded.wav': " + disk_full},
      {"full.wav", 5, "cannot write clip 'full.wav': " + disk_full},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.failing);
    std::filesystem::remove_all(folder / "out");
    std::filesystem::create_directories(folder / "out");
    conversion.crowded_attempts = 0;
    conversion.most_in_flight_after_crowded = 0;
    conversion.off_caller_after_crowded = false;
    strings names = fast_clips(5);
    names.push_back(r.failing);
    const strings after = fast_clips(11);
    names.insert(names.end(), after.begin() + 5, after.end());
    audio_data collected;
    std::string message;
    try {
      run(names, collected);
    } catch (const std::exception& failure) {
      message = failure.what();
    }
    EXPECT_EQ(message, r.message);
    EXPECT_EQ(collected.size(), r.standing);
    strings expected(names.begin(), names.begin() + static_cast<long>(r.standing));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(folder / "out"), expected);
    if (r.message.empty()) {
      EXPECT_EQ(conversion.crowded_attempts, 2);
      EXPECT_EQ(conversion.most_in_flight_after_crowded, 1);
      EXPECT_FALSE(conversion.off_caller_after_crowded);
    }
  }
}

// 0: no worker thread could be started, the caller's thread converts all.
std::string workers_name(const ::testing::TestParamInfo<unsigned>& row) {
  return std::to_string(row.param) + "_workers";
}
INSTANTIATE_TEST_SUITE_P(Workers, ConversionQueue, ::testing::Values(0u, 1u, 2u, 4u, 8u), workers_name);
INSTANTIATE_TEST_SUITE_P(Workers, ConversionQueueWithWorkers, ::testing::Values(1u, 2u, 4u, 8u),
                         workers_name);

}  // namespace
}  // namespace clipcorpus
