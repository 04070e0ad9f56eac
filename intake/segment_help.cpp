/*
 * A board shared by the whole process, guarded by one mutex, keeps the groups of helper workers,
 * one entry per add_helpers call, and the clips' offered work. Offering work wakes every group,
 * and a woken helper calls help_once to convert one piece from a copy of the offered list.
 * wake_helpers runs the wakes outside the lock and counts itself in `waking`, so that
 * remove_helpers can wait until no wake is under way before its owner goes away.
 */
#include "intake/segment_help.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace clipcorpus {

namespace {

struct helper_group {
  const void* owner;
  unsigned count;
  std::function<void()> wake;
};

struct board {
  std::mutex mutex;
  std::condition_variable wakes_done;
  unsigned waking = 0;  ///< wakes called outside the lock, not yet returned
  std::vector<helper_group> groups;
  std::vector<std::shared_ptr<offered_work>> offered;
};

// Counts only pieces converted through help_once; atomic, so pieces_helped reads it without the
// board's lock.
std::atomic<std::uint64_t> helped{0};

board& the_board() {
  static board instance;
  return instance;
}

}  // namespace

void add_helpers(unsigned count, const void* owner, std::function<void()> wake) {
  board& b = the_board();
  const std::lock_guard lock(b.mutex);
  b.groups.push_back({owner, count, std::move(wake)});
}

void remove_helpers(const void* owner) {
  board& b = the_board();
  std::unique_lock lock(b.mutex);
  // Once erased, the owner's wake is copied by no later wake_helpers, but one copied just before
  // may still be running.
  std::erase_if(b.groups, [owner](const helper_group& group) { return group.owner == owner; });
  // A wake of the owner's may be under way: its queue must outlive it.
  b.wakes_done.wait(lock, [&b] { return b.waking == 0; });
}

unsigned helpers() {
  board& b = the_board();
  const std::lock_guard lock(b.mutex);
  unsigned count = 0;
  for (const helper_group& group : b.groups) count += group.count;
  return count;
}

void wake_helpers() {
  board& b = the_board();
  std::vector<std::function<void()>> wakes;
  {
    const std::lock_guard lock(b.mutex);
    // Copies of each wake function, so a group removed while the wakes run still has a callable
    // copy here.
    for (const helper_group& group : b.groups) wakes.push_back(group.wake);
    ++b.waking;
  }
  // Outside the board's lock: a wake takes its queue's lock, and a queue's
  // worker asks the board with its own held.
  for (const auto& wake : wakes) wake();
  {
    const std::lock_guard lock(b.mutex);
    --b.waking;
  }
  // After the lock is released: remove_helpers waits on this for `waking` to reach zero.
  b.wakes_done.notify_all();
}

void offer_work(const std::shared_ptr<offered_work>& work) {
  {
    board& b = the_board();
    const std::lock_guard lock(b.mutex);
    // The shared pointer keeps the work alive for as long as it is offered, and for any helper
    // holding a copy of the list.
    b.offered.push_back(work);
  }
  wake_helpers();
}

void withdraw_work(const offered_work& work) {
  board& b = the_board();
  const std::lock_guard lock(b.mutex);
  // Matched by address; a helper that copied the list before this may still call convert_one, so
  // the work itself must refuse later claims.
  std::erase_if(b.offered, [&work](const auto& offered) { return offered.get() == &work; });
}

bool work_claimable() {
  board& b = the_board();
  const std::lock_guard lock(b.mutex);
  // claimable runs under the board's lock, which is why it must take no queue's lock.
  return std::any_of(b.offered.begin(), b.offered.end(),
                     [](const auto& work) { return work->claimable(); });
}

bool help_once() {
  std::vector<std::shared_ptr<offered_work>> offered;
  {
    board& b = the_board();
    const std::lock_guard lock(b.mutex);
    // The conversion runs outside the lock on this copy, so a long piece does not hold up the
    // board.
    offered = b.offered;
  }
  for (const auto& work : offered)
    if (work->convert_one()) {
      helped.fetch_add(1);
      return true;
    }
  return false;
}

std::uint64_t pieces_helped() { return helped.load(); }

}  // namespace clipcorpus
