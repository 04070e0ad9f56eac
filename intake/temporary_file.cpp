#include "intake/temporary_file.hpp"

#include <atomic>
#include <cstring>
#include <random>
#include <string>

#include "common/failure.hpp"

namespace clipcorpus {

namespace {

constexpr int most_attempts = 100;

std::string random_temporary_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string name = ".clipcorpus-";
  for (int i = 0; i < 8; ++i) name += letters[pick(generator)];
  return name + ".part";
}

enum slot_state : int {
  slot_free,      ///< no temporary
  slot_changing,  ///< its owner creates, renames or removes the file now
  slot_live,      ///< the name is of a file of ours, or of nothing
};

// Set by the interrupt: from then on no slot changes.
std::atomic<bool> interrupted{false};

}  // namespace

// One name the interrupt handler may have to remove. Slots are never freed,
// only reused, so the handler can walk them at any moment; the name is
// changed only while the slot is `slot_changing`, and the handler reads it
// only once no owner can change it any more.
struct temporary_slot {
  std::atomic<int> state{slot_changing};
  std::unique_ptr<char[]> name;
  std::size_t capacity = 0;
  temporary_slot* next = nullptr;
};

namespace {

std::atomic<temporary_slot*> slots{nullptr};

// The owner of a slot about to change it, with interrupts held on its
// thread. Once an interrupt has begun on another thread, the slot goes back
// to how it was and the thread waits for the handler to end the process.
void begin_change(temporary_slot& slot, int now) {
  slot.state.store(slot_changing);
  if (!interrupted.load()) return;
  slot.state.store(now);
  platform::wait_for_the_end();
}

// A free slot, already changing; a new one when none is free.
temporary_slot& claim_slot() {
  temporary_slot* claimed = nullptr;
  for (temporary_slot* slot = slots.load(); slot != nullptr && claimed == nullptr; slot = slot->next) {
    int expected = slot_free;
    if (slot->state.compare_exchange_strong(expected, slot_changing)) claimed = slot;
  }
  if (claimed == nullptr) {
    claimed = new temporary_slot;
    claimed->next = slots.load();
    while (!slots.compare_exchange_weak(claimed->next, claimed)) {
    }
  }
  if (interrupted.load()) {
    claimed->state.store(slot_free);
    platform::wait_for_the_end();
  }
  return *claimed;
}

void set_name(temporary_slot& slot, const std::string& text) {
  if (slot.capacity < text.size() + 1) {
    slot.name = std::make_unique<char[]>(text.size() + 1);
    slot.capacity = text.size() + 1;
  }
  std::memcpy(slot.name.get(), text.c_str(), text.size() + 1);
}

}  // namespace

void remove_temporaries_at_interrupt() noexcept {
  interrupted.store(true);
  for (temporary_slot* slot = slots.load(); slot != nullptr; slot = slot->next) {
    int state = slot->state.load();
    // An owner in the middle of a change finishes it (it holds the
    // interrupt off its own thread, so it is not this one).
    while (state == slot_changing) state = slot->state.load();
    if (state == slot_live) platform::interrupt_remove_file(slot->name.get());
  }
}

temporary_file::temporary_file(std::filesystem::path target) : target_(std::move(target)) {
  const std::filesystem::path folder = target_.parent_path();
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    std::filesystem::path candidate = folder / random_temporary_name();
    const std::string text = platform::utf8_of(candidate);
    const platform::interrupts_held held;
    temporary_slot& slot = claim_slot();
    try {
      // The name is in place before the file exists, and the slot stays
      // changing until it does: an interrupt from now on removes it.
      set_name(slot, text);
      file_ = std::make_unique<platform::output_file>(candidate, "a temporary file for");
    } catch (const std::system_error& error) {
      slot.state.store(slot_free);
      if (platform::output_file::exists_error(error)) continue;
      fail("cannot create a temporary file for " + quoted(target_), error.code());
    } catch (...) {
      slot.state.store(slot_free);
      throw;
    }
    slot.state.store(slot_live);
    temporary_ = std::move(candidate);
    slot_ = &slot;
    return;
  }
  fail("cannot create a temporary file for " + quoted(target_) + ": too many names taken");
}

temporary_file::temporary_file(temporary_file&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      slot_(other.slot_) {
  other.slot_ = nullptr;
}

temporary_file::~temporary_file() {
  if (slot_ == nullptr) return;
  file_.reset();
  const platform::interrupts_held held;
  begin_change(*slot_, slot_live);
  platform::remove_file(temporary_);
  slot_->state.store(slot_free);
}

void temporary_file::close() {
  file_->close();
  file_.reset();
}

void temporary_file::commit() {
  if (file_) close();
  const platform::interrupts_held held;
  begin_change(*slot_, slot_live);
  try {
    platform::replace_file(temporary_, target_);
  } catch (...) {
    slot_->state.store(slot_live);
    throw;
  }
  slot_->state.store(slot_free);
  slot_ = nullptr;
}

}  // namespace clipcorpus
