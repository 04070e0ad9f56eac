#include "intake/conversion_queue.hpp"

#include "intake/clip_conversion.hpp"

namespace clipcorpus {

conversion_queue::conversion_queue(unsigned workers, announce_function announce,
                                   audio_data& collected)
    : announce_(std::move(announce)),
      collected_(collected),
      // Enough look-ahead to keep every worker busy while the oldest clip
      // is committed; bounded so that memory and temporaries stay flat.
      most_pending_(2 * static_cast<std::size_t>(workers == 0 ? 1 : workers)) {
  for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i)
    workers_.emplace_back([this] { work(); });
}

conversion_queue::~conversion_queue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // The pending jobs go now, and with them every uncommitted temporary.
}

void conversion_queue::work() {
  for (;;) {
    std::shared_ptr<job> next;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    std::optional<temporary_file> converted;
    std::exception_ptr error;
    try {
      converted.emplace(convert_clip_to_temporary(next->source, next->target));
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      if (converted) next->converted.emplace(std::move(*converted));
      next->error = error;
      next->done = true;
    }
    job_done_.notify_all();
  }
}

void conversion_queue::submit(audio_item item, std::filesystem::path source,
                              std::filesystem::path target) {
  auto queued = std::make_shared<job>();
  queued->item = std::move(item);
  queued->source = std::move(source);
  queued->target = std::move(target);
  {
    const std::lock_guard lock(mutex_);
    waiting_.push_back(queued);
  }
  pending_.push_back(std::move(queued));
  work_ready_.notify_one();
  commit_ready(most_pending_);
}

void conversion_queue::finish() { commit_ready(0); }

void conversion_queue::commit_ready(std::size_t most_pending) {
  while (!pending_.empty() && !failed_) {
    job& head = *pending_.front();
    // Anything that throws from here on leaves the queue failed.
    failed_ = true;
    if (!head_announced_) {
      announce_(head.source);
      head_announced_ = true;
    }
    {
      std::unique_lock lock(mutex_);
      if (!head.done && pending_.size() <= most_pending) {
        failed_ = false;
        return;
      }
      job_done_.wait(lock, [&head] { return head.done; });
    }
    if (head.error) std::rethrow_exception(head.error);
    head.converted->commit();
    collected_.push_back(std::move(head.item));
    pending_.pop_front();
    head_announced_ = false;
    failed_ = false;
  }
}

}  // namespace clipcorpus
