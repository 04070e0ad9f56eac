#pragma once
/// How a run ends, in one place: the report of a failure, the interrupt's
/// message and status, and the moment from which the status stands
/// whatever arrives.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/host.hpp"

namespace clipcorpus {

/// A line for standard error: "clipcorpus: <message>" and its line end.
std::string error_line(std::string_view message);

/// The last line of a run that ends once it has made `folder`, which it
/// leaves: the next run refuses to start until the user removes it, e.g.
/// "clipcorpus: filelists was left as it is; remove it (rm -r filelists)
/// before the next run".
std::string left_in_place_line(const std::filesystem::path& folder,
                               const host_rules& host = this_host);

/// From now on an interrupt (SIGINT, SIGTERM, SIGHUP, and their Windows
/// counterparts) removes every uncommitted temporary, writes
/// "clipcorpus: interrupted by <signal>" on standard error (and, once
/// output_folder_made() was called, left_in_place_line(output_folder)) in
/// one write and ends the process as that signal would: a death by it on
/// POSIX hosts (a shell reports 128 + its number), status 128 + its number
/// on Windows.
void handle_interrupts(const std::filesystem::path& output_folder);

/// The run is about to make its output folder, which it never removes:
/// from now on the report of a failure or of an interrupt ends with
/// left_in_place_line. Undone by output_folder_not_made() when the folder
/// could not be made (an earlier run's is there).
void output_folder_made() noexcept;
void output_folder_not_made() noexcept;

/// What a failed run writes on standard error, in one write: the error line
/// of `message`, and after output_folder_made() the left-in-place line.
std::string failure_report(std::string_view message);

/// The run has its status: an interrupt from now on is ignored, and changes
/// neither the status nor standard error. When an interrupt has begun
/// already, waits for it to end the process instead.
void ignore_interrupts_from_now() noexcept;

}  // namespace clipcorpus
