#pragma once
/// Makes the run's own files durable, and nothing else on their file
/// system: each file handed over is flushed on a few threads of their own
/// while the run goes on (flushes that wait together share the disk's
/// waits), and finish() flushes the last files, then the folders that hold
/// their names, and reports the first failure in the order the files were
/// handed over. Without threads, finish() flushes everything itself.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/platform.hpp"

namespace clipcorpus {

class flush_ahead {
 public:
  /// Flushes one file, or one folder's names; throws on failure.
  using flush_function = std::function<void(const std::filesystem::path&)>;

  /// Starts up to `threads` threads (fewer when the system gives fewer).
  flush_ahead(flush_function flush_file, flush_function flush_folder, unsigned threads);
  flush_ahead(const flush_ahead&) = delete;
  flush_ahead& operator=(const flush_ahead&) = delete;
  /// Ends the threads once the files they have begun are done.
  ~flush_ahead();

  /// Hands over a file that is complete under its name.
  void flush_later(std::filesystem::path file);

  /// Flushes `files`, and every file handed over before, then `folders`;
  /// rethrows the first failure.
  void finish(const std::vector<std::filesystem::path>& files,
              const std::vector<std::filesystem::path>& folders);

 private:
  struct item {
    std::uint64_t index = 0;
    std::filesystem::path path;
    bool folder = false;
  };

  void serve() noexcept;
  void flush_one(const item& each) noexcept;
  void hand_over(std::filesystem::path path, bool folder);
  void wait_for_all();
  void end_threads() noexcept;

  flush_function flush_file_;
  flush_function flush_folder_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<item> waiting_;
  std::uint64_t next_index_ = 0;
  std::uint64_t in_flight_ = 0;
  bool ending_ = false;
  /// The failure of the earliest file handed over that failed.
  std::uint64_t failed_index_ = UINT64_MAX;
  std::exception_ptr failure_;
  std::vector<std::unique_ptr<platform::worker_thread>> threads_;
};

}  // namespace clipcorpus
