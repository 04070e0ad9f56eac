#include "intake/temporary_registry.hpp"

#include <atomic>
#include <cstring>
#include <memory>

#include "common/platform.hpp"

namespace clipcorpus {

enum slot_state : int {
  slot_free,      ///< no owner
  slot_reserved,  ///< an owner, no file: the name may change
  slot_changing,  ///< its owner creates, renames or removes the file now
  slot_live,      ///< the name is of a file of ours, or of nothing
};

// One name the handler may have to remove. Slots are never freed, only
// reused, so that the handler can walk them at any moment; the name changes
// only while the slot is free or reserved, which the handler passes by.
struct temporary_slot {
  std::atomic<int> state{slot_reserved};
  std::unique_ptr<char[]> name;
  std::size_t capacity = 0;
  temporary_slot* next = nullptr;
};

namespace {

// The state the handler reads: every slot, and whether it has begun.
std::atomic<temporary_slot*> slots_signal_safe{nullptr};
std::atomic<bool> interrupted_signal_safe{false};

}  // namespace

temporary_slot& reserve_temporary_slot(std::string_view utf8_name) {
  temporary_slot* reserved = nullptr;
  for (temporary_slot* slot = slots_signal_safe.load(); slot != nullptr && reserved == nullptr;
       slot = slot->next) {
    int expected = slot_free;
    if (slot->state.compare_exchange_strong(expected, slot_reserved)) reserved = slot;
  }
  try {
    if (reserved == nullptr) {
      auto made = std::make_unique<temporary_slot>();
      made->name = std::make_unique<char[]>(utf8_name.size() + 1);
      made->capacity = utf8_name.size() + 1;
      reserved = made.release();
      reserved->next = slots_signal_safe.load();
      while (!slots_signal_safe.compare_exchange_weak(reserved->next, reserved)) {
      }
    } else if (reserved->capacity < utf8_name.size() + 1) {
      reserved->name = std::make_unique<char[]>(utf8_name.size() + 1);
      reserved->capacity = utf8_name.size() + 1;
    }
  } catch (...) {
    if (reserved != nullptr) reserved->state.store(slot_free);
    throw;
  }
  std::memcpy(reserved->name.get(), utf8_name.data(), utf8_name.size());
  reserved->name[utf8_name.size()] = '\0';
  return *reserved;
}

void release_temporary_slot(temporary_slot& slot) noexcept { slot.state.store(slot_free); }

void begin_temporary_change(temporary_slot& slot) noexcept {
  const int before = slot.state.exchange(slot_changing);
  if (!interrupted_signal_safe.load()) return;
  slot.state.store(before);
  platform::wait_for_the_end();
}

void end_temporary_change(temporary_slot& slot, bool file_may_exist) noexcept {
  slot.state.store(file_may_exist ? slot_live : slot_reserved);
}

void remove_temporaries_signal_safe() noexcept {
  interrupted_signal_safe.store(true);
  for (temporary_slot* slot = slots_signal_safe.load(); slot != nullptr; slot = slot->next) {
    int state = slot->state.load();
    // An owner in the middle of a change finishes it (it holds the
    // interrupt off its own thread, so it is not this one).
    while (state == slot_changing) state = slot->state.load();
    if (state == slot_live) platform::interrupt_remove_file(slot->name.get());
  }
}

}  // namespace clipcorpus
