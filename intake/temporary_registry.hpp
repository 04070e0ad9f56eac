#pragma once
/// The names of the temporaries that an interrupt removes, kept where a
/// signal handler may read them at any moment. Each name lives in a slot
/// that its owner (one temporary_file) reserves, and the owner marks the
/// one system call that creates, renames or removes the file as a change:
/// the handler waits for a change to end, removes the file of every slot
/// whose file may exist, and from then on no change begins.
///
/// A change is made on a thread with interrupts held (platform::
/// interrupts_held), and holds no allocation and no lock: the handler may
/// run on any other thread, one that holds the allocator's lock among them.

#include <string_view>

namespace clipcorpus {

struct temporary_slot;

/// A slot that holds `utf8_name` and no file yet; the handler passes it by.
/// Allocates: never with interrupts held.
temporary_slot& reserve_temporary_slot(std::string_view utf8_name);

/// Gives a slot without a file back for another temporary to reserve.
void release_temporary_slot(temporary_slot& slot) noexcept;

/// Begins a change of the slot's file, with interrupts held on this thread.
/// When an interrupt has begun, the slot stays as it was and this thread
/// waits for the handler to end the process.
void begin_temporary_change(temporary_slot& slot) noexcept;

/// Ends the change: the file may now exist (created, or left by a failed
/// rename or removal), or is known to be gone.
void end_temporary_change(temporary_slot& slot, bool file_may_exist) noexcept;

/// For the interrupt handler (async-signal-safe): removes the file of every
/// slot whose file may exist, once any change under way has ended.
void remove_temporaries_signal_safe() noexcept;

}  // namespace clipcorpus
