#pragma once
/// Converts clips on several worker threads while the run looks exactly as
/// if they were converted one after another in metadata order: each clip is
/// announced only once the clip before it is in place, targets appear under
/// their names in order, and the first failure in order ends it all, with no
/// later target under its name.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/types.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

class conversion_queue {
 public:
  /// Called on the caller's thread with an item's source just before the
  /// item's outcome is awaited, in metadata order.
  using announce_function = std::function<void(const std::filesystem::path& source)>;

  /// `workers` threads; converted items are appended to `collected`.
  conversion_queue(unsigned workers, announce_function announce, audio_data& collected);
  conversion_queue(const conversion_queue&) = delete;
  conversion_queue& operator=(const conversion_queue&) = delete;
  /// Stops the workers; clips not yet committed leave nothing behind.
  ~conversion_queue();

  /// Queues an item; commits earlier items that are done, and waits for the
  /// oldest ones while too many are pending. Rethrows an earlier item's failure.
  void submit(audio_item item, std::filesystem::path source, std::filesystem::path target);

  /// Commits every pending item in order; rethrows the first failure.
  void finish();

  /// True once an item has failed; nothing more is committed then.
  bool failed() const { return failed_; }

 private:
  struct job {
    audio_item item;
    std::filesystem::path source;
    std::filesystem::path target;
    std::optional<temporary_file> converted;
    std::exception_ptr error;
    bool done = false;
  };

  void work();
  void commit_ready(std::size_t most_pending);

  announce_function announce_;
  audio_data& collected_;
  std::size_t most_pending_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<std::shared_ptr<job>> pending_;  ///< uncommitted, in metadata order
  std::deque<std::shared_ptr<job>> waiting_;  ///< not yet taken by a worker
  bool stopping_ = false;
  bool head_announced_ = false;
  bool failed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace clipcorpus
