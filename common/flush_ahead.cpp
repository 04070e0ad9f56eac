#include "common/flush_ahead.hpp"

#include <utility>

namespace clipcorpus {

flush_ahead::flush_ahead(std::function<int()> flush, std::uint64_t batch_bytes)
    : flush_(std::move(flush)), batch_bytes_(batch_bytes > 0 ? batch_bytes : 1) {}

void flush_ahead::closed(std::uint64_t bytes) noexcept {
  bool complete = false;
  {
    const std::lock_guard lock(mutex_);
    const std::uint64_t before = unflushed_bytes_;
    unflushed_bytes_ += bytes;
    complete = before < batch_bytes_ && unflushed_bytes_ >= batch_bytes_;
  }
  if (complete) changed_.notify_one();
}

void flush_ahead::serve() noexcept {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ended_ || unflushed_bytes_ >= batch_bytes_; });
      if (unflushed_bytes_ < batch_bytes_) return;
      // What is closed from here on waits for the next flush.
      unflushed_bytes_ = 0;
    }
    const int error = flush_();
    if (first_error_ == 0) first_error_ = error;
  }
}

void flush_ahead::end() noexcept {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

}  // namespace clipcorpus
