#pragma once
/// How a run ends, in one place: the one line that reports a failure, the
/// interrupt's message and status, and the moment from which the status
/// stands whatever arrives.

#include <string>
#include <string_view>

namespace clipcorpus {

/// A line for standard error: "clipcorpus: <message>" and its line end.
std::string error_line(std::string_view message);

/// From now on an interrupt (SIGINT, SIGTERM, SIGHUP, and their Windows
/// counterparts) removes every uncommitted temporary, writes
/// "clipcorpus: interrupted by <signal>" on standard error in one write and
/// ends the process as that signal would: a death by it on POSIX hosts
/// (a shell reports 128 + its number), status 128 + its number on Windows.
void handle_interrupts();

/// The run has its status: an interrupt from now on is ignored, and changes
/// neither the status nor standard error. When an interrupt has begun
/// already, waits for it to end the process instead.
void ignore_interrupts_from_now() noexcept;

}  // namespace clipcorpus
