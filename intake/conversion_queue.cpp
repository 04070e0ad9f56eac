#include "intake/conversion_queue.hpp"

#include <new>
#include <stdexcept>
#include <system_error>

#include "common/failure.hpp"
#include "common/platform.hpp"
#include "intake/segment_help.hpp"

namespace clipcorpus {

namespace {

// A worker's stack. A conversion keeps its blocks on the heap and goes a
// few calls deep into libsndfile and libsoxr, well within a quarter of
// this; a thread of the system's default size (often 8 MiB) would take
// most of a small address-space limit.
constexpr std::size_t worker_stack_bytes = 512 * 1024;

// More than a clip's conversion allocates inside libsoxr and the C library,
// which end the process where an allocation fails instead of saying so.
// Taken and given back before each clip, it makes such a shortage a plain
// out of memory first, when the thread converts alone.
constexpr std::size_t conversion_headroom_bytes = 2 << 20;

void make_sure_of_headroom() {
  const std::unique_ptr<char[]> headroom(new char[conversion_headroom_bytes]);
  // Written, so that the allocation is not left out.
  *static_cast<volatile char*>(headroom.get()) = 0;
}

std::string out_of_memory(const std::filesystem::path& source) {
  return "cannot convert clip " + quoted(source) + ": out of memory";
}

// The failure in flight, with out of memory named after the clip.
std::exception_ptr named_failure(const std::filesystem::path& source) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    try {
      return std::make_exception_ptr(std::runtime_error(out_of_memory(source)));
    } catch (...) {
      return std::current_exception();
    }
  } catch (...) {
    return std::current_exception();
  }
}

// True when the failure in flight may come of other work of the run.
bool short_of_resources() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const system_failure& failure) {
    return platform::is_resource_shortage(failure.code());
  } catch (const std::system_error& failure) {
    return platform::is_resource_shortage(failure.code());
  } catch (...) {
    return false;
  }
}

}  // namespace

conversion_queue::conversion_queue(unsigned workers, convert_function convert,
                                   announce_function announce, audio_data& collected)
    : convert_(std::move(convert)),
      announce_(std::move(announce)),
      collected_(collected),
      // Enough look-ahead to keep every thread busy while the oldest clip
      // is committed; bounded so that memory and temporaries stay flat.
      most_pending_(2 * static_cast<std::size_t>(workers) + 1) {
  try {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        workers_.push_back(std::make_unique<platform::worker_thread>([this] { work(); }, worker_stack_bytes));
      } catch (const std::system_error&) {
        // Fewer threads than asked for is slower, not wrong: the caller's
        // thread converts what no worker takes.
        break;
      }
    }
  } catch (...) {
    stop_workers();
    throw;
  }
  // Idle workers help with a long clip's pieces.
  try {
    add_helpers(static_cast<unsigned>(workers_.size()), this, [this] {
      { const std::lock_guard lock(mutex_); }
      work_ready_.notify_all();
    });
  } catch (...) {
    stop_workers();
    throw;
  }
}

conversion_queue::~conversion_queue() { stop_workers(); }

void conversion_queue::stop_workers() {
  remove_helpers(this);
  {
    // Set under the lock, so that no worker misses it before it waits.
    const std::lock_guard lock(mutex_);
    abandoned_.store(true);
    waiting_.clear();
  }
  work_ready_.notify_all();
  workers_.clear();  // joined
  // The pending jobs go now, and with them every uncommitted temporary.
}

// Once no worker holds a job: each ends, its stack and its blocks go back.
void conversion_queue::end_workers() {
  {
    const std::lock_guard lock(mutex_);
    workers_ending_ = true;
  }
  work_ready_.notify_all();
  workers_.clear();  // joined
}

void conversion_queue::convert(job& next) {
  std::optional<temporary_file> converted;
  std::exception_ptr error;
  bool shortage = false;
  const std::uint64_t index = next.index;
  try {
    make_sure_of_headroom();
    converted.emplace(convert_(next.source, next.target,
                               [this, index] { return abandoned_.load() || index > first_failed_.load(); }));
  } catch (...) {
    shortage = short_of_resources();
    error = named_failure(next.source);
    // Clips after this one are no longer wanted.
    std::uint64_t failed = first_failed_.load();
    while (index < failed && !first_failed_.compare_exchange_weak(failed, index)) {
    }
  }
  {
    const std::lock_guard lock(mutex_);
    if (converted) next.converted.emplace(std::move(*converted));
    next.error = error;
    next.short_of_resources = shortage;
    next.done = true;
  }
  job_done_.notify_all();
}

void conversion_queue::work() {
  for (;;) {
    std::shared_ptr<job> next;
    {
      std::unique_lock lock(mutex_);
      // A clip first; with none waiting, a piece of a long clip.
      work_ready_.wait(lock, [this] {
        return abandoned_.load() || workers_ending_ || !waiting_.empty() ||
               (helping_.load() && work_claimable());
      });
      if (abandoned_.load() || workers_ending_) return;
      if (!waiting_.empty()) {
        next = std::move(waiting_.front());
        waiting_.pop_front();
        next->taken = true;
      }
    }
    if (next)
      convert(*next);
    else
      help_once();
  }
}

void conversion_queue::submit(audio_item item, std::filesystem::path source,
                              std::filesystem::path target) {
  const std::string failure = out_of_memory(source);
  try {
    queue(std::move(item), std::move(source), std::move(target));
  } catch (const std::bad_alloc&) {
    fail(failure);
  }
  commit_ready_naming_memory(workers_.empty() || one_at_a_time_ ? 0 : most_pending_);
}

void conversion_queue::finish() { commit_ready_naming_memory(0); }

// Out of memory while committing is named after the clip being committed.
void conversion_queue::commit_ready_naming_memory(std::size_t most_pending) {
  try {
    commit_ready(most_pending);
  } catch (const std::bad_alloc&) {
    if (pending_.empty()) throw;
    fail(out_of_memory(pending_.front()->source));
  }
}

void conversion_queue::queue(audio_item item, std::filesystem::path source,
                             std::filesystem::path target) {
  auto queued = std::make_shared<job>();
  queued->index = next_index_++;
  queued->item = std::move(item);
  queued->source = std::move(source);
  queued->target = std::move(target);
  if (!workers_.empty() && !one_at_a_time_) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(queued);
    }
    work_ready_.notify_one();
  }
  pending_.push_back(std::move(queued));
}

// The head failed short of resources while other clips were converted
// beside it: they are dropped (stopped, their temporaries removed, to be
// converted again in turn), the workers end, and the head is converted once
// more, alone, with the memory a run on one CPU would have.
void conversion_queue::retry_alone(job& head) {
  one_at_a_time_ = true;
  // Nor is a long clip cut into pieces beside itself.
  helping_.store(false);
  remove_helpers(this);
  {
    std::unique_lock lock(mutex_);
    waiting_.clear();
    // The failed head has stopped every clip after it; wait until each
    // that a worker took is done with.
    job_done_.wait(lock, [this] {
      for (const auto& pending : pending_)
        if (pending->taken && !pending->done) return false;
      return true;
    });
  }
  end_workers();
  for (const auto& pending : pending_) {
    pending->converted.reset();
    pending->error = nullptr;
    pending->short_of_resources = false;
    pending->taken = false;
    pending->done = false;
  }
  first_failed_.store(UINT64_MAX);
  head.taken = true;
  convert(head);
}

void conversion_queue::commit_ready(std::size_t most_pending) {
  while (!pending_.empty() && !broken_) {
    const std::shared_ptr<job> head = pending_.front();
    // Anything that throws from here on leaves the queue broken.
    broken_ = true;
    if (!head_announced_) {
      announce_(head->source);
      head_announced_ = true;
    }
    bool convert_here = false;
    {
      std::unique_lock lock(mutex_);
      if (!head->done && pending_.size() <= most_pending) {
        broken_ = false;
        return;
      }
      if (!head->taken) {
        // No worker has it: this thread converts it rather than wait.
        head->taken = true;
        convert_here = true;
        std::erase(waiting_, head);
      }
    }
    if (convert_here) convert(*head);
    {
      std::unique_lock lock(mutex_);
      job_done_.wait(lock, [&head] { return head->done; });
    }
    if (head->error && head->short_of_resources && !one_at_a_time_ && !workers_.empty())
      retry_alone(*head);
    if (head->error) std::rethrow_exception(head->error);
    head->converted->commit();
    collected_.push_back(std::move(head->item));
    pending_.pop_front();
    head_announced_ = false;
    broken_ = false;
  }
}

}  // namespace clipcorpus
