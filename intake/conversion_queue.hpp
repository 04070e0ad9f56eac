#pragma once
/// Converts clips on several threads while the run looks exactly as if they
/// were converted one after another in metadata order: each clip is
/// announced only once the clip before it is in place, targets appear under
/// their names in order, and the first failure in order ends it all, once
/// every clip before it stands under its name and with no later target or
/// temporary left. A failure of the oldest clip that work ahead of it may
/// have caused (a full disk, too many open files, out of memory) is tried
/// again with that work dropped and the workers ended (their memory given
/// back), and from then on one clip at a time on the caller's thread, so
/// that the run ends exactly as a run one clip at a time would.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/platform.hpp"
#include "common/types.hpp"
#include "intake/stop_request.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

class conversion_queue {
 public:
  /// Converts one clip into a temporary beside its target; asks `stop` once
  /// a block whether the clip is still wanted.
  using convert_function = std::function<temporary_file(
      const std::filesystem::path& source, const std::filesystem::path& target,
      const stop_request& stop)>;
  /// Called on the caller's thread with an item's source just before the
  /// item's outcome is awaited, in metadata order.
  using announce_function = std::function<void(const std::filesystem::path& source)>;

  /// Up to `workers` threads besides the caller's (fewer when the system
  /// gives fewer; the caller's thread converts too); converted items are
  /// appended to `collected`.
  conversion_queue(unsigned workers, convert_function convert, announce_function announce,
                   audio_data& collected);
  conversion_queue(const conversion_queue&) = delete;
  conversion_queue& operator=(const conversion_queue&) = delete;
  /// Stops the workers within a block; uncommitted clips leave nothing behind.
  ~conversion_queue();

  /// Queues an item; commits earlier items that are done, and waits for the
  /// oldest ones while too many are pending. Rethrows an earlier item's failure.
  void submit(audio_item item, std::filesystem::path source, std::filesystem::path target);

  /// Commits every pending item in order; rethrows the first failure.
  void finish();

 private:
  struct job {
    std::uint64_t index = 0;
    audio_item item;
    std::filesystem::path source;
    std::filesystem::path target;
    std::optional<temporary_file> converted;
    std::exception_ptr error;
    bool short_of_resources = false;  ///< the error may come of other work
    bool taken = false;
    bool done = false;
  };

  void work();
  void stop_workers();
  void end_workers();
  void queue(audio_item item, std::filesystem::path source, std::filesystem::path target);
  void convert(job& next);
  void commit_ready(std::size_t most_pending);
  void commit_ready_naming_memory(std::size_t most_pending);
  void retry_alone(job& head);

  convert_function convert_;
  announce_function announce_;
  audio_data& collected_;
  std::size_t most_pending_;
  std::uint64_t next_index_ = 0;
  /// Jobs after this one are no longer wanted: one before them has failed.
  std::atomic<std::uint64_t> first_failed_{UINT64_MAX};
  /// No clip is wanted any more and the workers end: the queue is going away.
  std::atomic<bool> abandoned_{false};
  /// The workers end; the caller's thread converts from now on.
  bool workers_ending_ = false;
  /// A commit has thrown (it is set while one is under way and cleared when
  /// it succeeds): the queue commits nothing more.
  bool broken_ = false;
  /// After a shortage of resources every clip is converted alone, by the
  /// caller's thread.
  bool one_at_a_time_ = false;
  /// Idle workers help with a long clip's pieces; not once clips go one at a time.
  std::atomic<bool> helping_{true};

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<std::shared_ptr<job>> pending_;  ///< uncommitted, in metadata order
  std::deque<std::shared_ptr<job>> waiting_;  ///< not yet taken
  bool head_announced_ = false;
  std::vector<std::unique_ptr<platform::worker_thread>> workers_;
};

}  // namespace clipcorpus
