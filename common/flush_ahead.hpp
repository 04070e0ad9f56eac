#pragma once
/// Flushes the output's file system on a thread of its own each time
/// another batch of files has been closed, while the run goes on, so that
/// the one flush before success finds little left to wait for: the waits
/// for the disk overlap the conversion instead of following it. One flush
/// for a batch of files costs less than one for each file. The host starts
/// the thread, which runs serve(), and counts each closed file.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace clipcorpus {

class flush_ahead {
 public:
  /// `flush` returns 0 or the host's error number.
  flush_ahead(std::function<int()> flush, std::uint64_t batch_bytes);
  flush_ahead(const flush_ahead&) = delete;
  flush_ahead& operator=(const flush_ahead&) = delete;

  /// Counts a closed file of `bytes`.
  void closed(std::uint64_t bytes) noexcept;

  /// The thread's loop: one flush each time a batch is complete (batches
  /// completed during a flush share the next one); returns after end(),
  /// once a complete batch has been flushed too.
  void serve() noexcept;

  /// Ends serve(); the files of an incomplete batch are left to the caller.
  void end() noexcept;

  /// The first error of a flush, or 0; read after serve() has returned.
  int first_error() const noexcept { return first_error_; }

 private:
  std::function<int()> flush_;
  const std::uint64_t batch_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t unflushed_bytes_ = 0;
  bool ended_ = false;
  int first_error_ = 0;
};

}  // namespace clipcorpus
