/*
 * Flushes files, and afterwards their folders, on worker threads while the caller keeps working.
 * hand_over queues numbered items under one mutex; serve threads pop them, call the file or folder
 * flush function, and keep the failure of the lowest-numbered item. finish queues the given files,
 * waits until nothing is queued or in flight, and rethrows any failure; then it does the same for
 * the folders. With no threads, wait_for_all drains the queue on the calling thread.
 */
#include "common/flush_ahead.hpp"

#include <system_error>
#include <utility>

namespace clipcorpus {

namespace {

// A flush goes a few calls deep into the C library.
constexpr std::size_t flush_stack_bytes = 128 * 1024;

}  // namespace

flush_ahead::flush_ahead(flush_function flush_file, flush_function flush_folder, unsigned threads)
    : flush_file_(std::move(flush_file)), flush_folder_(std::move(flush_folder)) {
  // A failure to start a thread is swallowed and the threads already made are kept; zero threads
  // is a working mode.
  try {
    for (unsigned i = 0; i < threads; ++i)
      threads_.push_back(std::make_unique<platform::worker_thread>([this] { serve(); }, flush_stack_bytes));
  } catch (const std::system_error&) {
    // Fewer threads flush more slowly; none, and finish() flushes it all.
  } catch (const std::bad_alloc&) {
  }
}

flush_ahead::~flush_ahead() { end_threads(); }

void flush_ahead::end_threads() noexcept {
  {
    const std::lock_guard lock(mutex_);
    // Each worker returns at its next wake, and items still queued are dropped unflushed.
    ending_ = true;
    waiting_.clear();
  }
  work_ready_.notify_all();
  threads_.clear();  // joined
}

void flush_ahead::flush_one(const item& each) noexcept {
  std::exception_ptr failure;
  try {
    (each.folder ? flush_folder_ : flush_file_)(each.path);
  } catch (...) {
    failure = std::current_exception();
  }
  const std::lock_guard lock(mutex_);
  // Keeping the lowest index makes the reported failure independent of which thread finished
  // first.
  if (failure && each.index < failed_index_) {
    failed_index_ = each.index;
    failure_ = failure;
  }
}

void flush_ahead::serve() noexcept {
  for (;;) {
    item next;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (ending_) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
      // Counts popped but unfinished items, so wait_for_all does not return while a flush is still
      // running.
      ++in_flight_;
    }
    flush_one(next);
    {
      const std::lock_guard lock(mutex_);
      --in_flight_;
    }
    work_done_.notify_all();
  }
}

void flush_ahead::hand_over(std::filesystem::path path, bool folder) {
  {
    const std::lock_guard lock(mutex_);
    waiting_.push_back({next_index_++, std::move(path), folder});
  }
  work_ready_.notify_one();
}

void flush_ahead::flush_later(std::filesystem::path file) { hand_over(std::move(file), false); }

// Every file handed over is flushed; without threads, on this one.
void flush_ahead::wait_for_all() {
  if (threads_.empty()) {
    for (;;) {
      item next;
      {
        const std::lock_guard lock(mutex_);
        if (waiting_.empty()) return;
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      flush_one(next);
    }
  }
  std::unique_lock lock(mutex_);
  work_done_.wait(lock, [this] { return waiting_.empty() && in_flight_ == 0; });
}

void flush_ahead::finish(const std::vector<std::filesystem::path>& files,
                         const std::vector<std::filesystem::path>& folders) {
  for (const auto& file : files) flush_later(file);
  wait_for_all();
  // The names are flushed once every file under them is.
  {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }
  for (const auto& folder : folders) hand_over(folder, true);
  wait_for_all();
  const std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace clipcorpus
