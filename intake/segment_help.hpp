#pragma once
/// The run's idle conversion workers, lent to a long clip: the thread that
/// converts it offers pieces of its resampling here, and a worker with no
/// clip to take converts one piece at a time.

#include <cstdint>
#include <functional>
#include <memory>

namespace clipcorpus {

/// One clip's pieces: claimed one at a time, by the offering thread or a helper.
struct offered_work {
  virtual ~offered_work() = default;
  /// True when a piece may be claimed now; takes no lock of a queue.
  virtual bool claimable() const = 0;
  /// Converts one piece not yet claimed; false when none is left to claim now.
  virtual bool convert_one() = 0;
};

/// Workers that may help: a conversion queue's, while it lives. `wake`
/// wakes them to look for offered work; it is called without the board's lock.
void add_helpers(unsigned count, const void* owner, std::function<void()> wake);
void remove_helpers(const void* owner);
/// The workers that may help now, in all.
unsigned helpers();

/// Offers `work` until withdraw_work; helpers are woken.
void offer_work(const std::shared_ptr<offered_work>& work);
void withdraw_work(const offered_work& work);
/// Wakes the helpers: more of the offered work can be claimed.
void wake_helpers();

/// True when any offered work has a piece to claim now.
bool work_claimable();
/// Converts one offered piece, if any is left; false when none was.
bool help_once();
/// The pieces helpers have converted so far in this process.
std::uint64_t pieces_helped();

}  // namespace clipcorpus
