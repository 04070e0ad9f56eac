#pragma once
/// Every system call whose form differs between POSIX and Windows hosts.
/// Text and paths are UTF-8 inside the program; each host's implementation
/// (platform_posix.cpp, platform_windows.cpp) converts at this seam. A
/// failing call throws std::system_error whose text reads
/// "<what> '<path>': <the system's reason>".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace clipcorpus::platform {

/// A path from UTF-8 text, and back; on Windows the native form is UTF-16.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

/// The command-line arguments as UTF-8, the program name first.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Gets the standard streams ready before anything else is opened: no file
/// the run opens may take the place of a closed one, output is binary (no
/// line-end translation), and a pipe without a reader or a file-size limit
/// makes a write fail instead of ending the process. Fails when standard
/// output is closed.
void set_up_standard_streams();

/// Writes all of `bytes` to standard output or standard error, unbuffered;
/// fails with "cannot write to standard output: <reason>". Lines end in LF;
/// the Windows seam writes each as CR LF, and nothing else changes ends.
void write_standard_output(std::string_view bytes);
/// Best effort: a failure to report a failure has nowhere to go.
void write_standard_error(std::string_view bytes) noexcept;

/// Creates one new folder; fails if anything of that name exists or its
/// parent is missing.
void create_new_folder(const std::filesystem::path& folder);

/// True when `path` names an existing regular file, links followed.
bool is_regular_file(const std::filesystem::path& path) noexcept;
/// True when `path` names an existing folder, links followed.
bool is_folder(const std::filesystem::path& path) noexcept;

/// The whole of a small file (a kernel's status file); none when it cannot
/// be opened or read, or holds more than `most_bytes`. POSIX hosts only: the
/// CPU quota is read from Linux's cgroup files.
std::optional<std::string> small_file_contents(const std::filesystem::path& path,
                                               std::size_t most_bytes) noexcept;

/// Makes a complete file durable: its contents and size (fsync). Fails
/// with "cannot flush file '<path>': <reason>". On Windows each file was
/// flushed as it was closed: nothing is left to do.
void flush_file(const std::filesystem::path& file);

/// Makes the names in `folder` durable. A file system that keeps no more
/// there (EINVAL) is no failure; others fail with "cannot flush folder
/// '<folder>': <reason>". On Windows, where renames are written through,
/// nothing is left to do.
void flush_folder(const std::filesystem::path& folder);

/// True when the process may hold `files` more files open than it needs
/// for its own conversions (always on Windows).
bool may_open_more_files(unsigned files) noexcept;

/// True for the failures that other work of the same run may have caused:
/// a full disk or quota, too many open files, out of memory.
bool is_resource_shortage(const std::error_code& code) noexcept;

/// A file opened for reading at any offset.
class input_file {
 public:
  /// Opens `path`; fails with "<what> '<path>': <reason>".
  input_file(const std::filesystem::path& path, std::string_view what);
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file();

  std::uint64_t size() const { return size_; }
  /// The host's handle of the file (a descriptor on POSIX hosts).
  std::intptr_t native_handle() const { return handle_; }
  /// Copies up to `count` bytes at `offset`; fewer only at the end of the file.
  /// Fails with "cannot read <what> '<path>': <reason>".
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t count);

 private:
  std::filesystem::path path_;
  std::string what_;
  std::intptr_t handle_;
  std::uint64_t size_ = 0;
};

/// A file created new (never an existing one), with the permissions of any
/// new file (0666 under the umask on POSIX), written at any offset.
class output_file {
 public:
  /// Fails with "cannot create <what> '<path>': <reason>".
  output_file(const std::filesystem::path& path, std::string_view what);
  /// Not created yet: create_new() makes the file.
  struct not_created {};
  output_file(const std::filesystem::path& path, std::string_view what, not_created);
  /// Creates the file of a `not_created` one without allocating; the
  /// system's reason when it cannot.
  std::error_code create_new() noexcept;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  /// Closes without a check; call close() on the way to success.
  ~output_file();

  /// True when the file existed already (the creation failed for that reason).
  static bool exists_error(const std::system_error& error);
  static bool exists_error(const std::error_code& code);

  /// Writes all of `bytes` at `offset`; fails with "cannot write <what> '<path>': <reason>".
  void write_at(std::uint64_t offset, const char* bytes, std::size_t count);
  /// Closes the file, its write-out begun (on Windows: done) so that a
  /// later flush_file finds little to wait for; a write error that shows
  /// only now still fails.
  void close();

 private:
  std::filesystem::path path_;
  std::string what_;
  std::intptr_t handle_;
  std::uint64_t size_ = 0;  ///< the end of the furthest write
  [[maybe_unused]] std::uint64_t written_out_ = 0;  ///< where the write-out begun so far ends (Linux)
  static constexpr std::uint64_t write_behind_bytes = 8u << 20;
};

/// Renames `from` onto `to`, replacing a file of that name. On Windows a
/// file that a scanner or an indexer holds for a moment is retried for about
/// a second.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
/// The same without allocating: the system's reason when it fails.
std::error_code try_replace_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) noexcept;

/// Removes a file, retried as replace_file is; false when it could not be removed.
bool remove_file(const std::filesystem::path& path) noexcept;

/// For the tests: when set, called each time replace_file or remove_file
/// has been refused for a file held by another program, before it waits to
/// try again (only on Windows, where the calls retry).
extern void (*on_refused_for_a_held_file)() noexcept;

/// The CPUs this process may run on (its affinity mask where the host has
/// one), at least 1.
unsigned usable_cpu_count();

/// The address space the process may still map under its limit (RLIMIT_AS
/// on POSIX hosts, less what is mapped already where the host says so);
/// none when there is no such limit (Windows: none).
std::optional<std::uint64_t> address_space_left() noexcept;

/// A thread that runs `body` on a stack of `stack_bytes` of its own, mapped
/// for it alone and given back to the system when it is joined, so that an
/// ended thread holds no memory (a library's cache of stacks would). Fails
/// with std::system_error when the system refuses the thread or its stack.
/// The destructor joins. On Windows, where a stack is only reserved until
/// it is used, the size is the reservation.
class worker_thread {
 public:
  worker_thread(std::function<void()> body, std::size_t stack_bytes);
  worker_thread(const worker_thread&) = delete;
  worker_thread& operator=(const worker_thread&) = delete;
  ~worker_thread();

  struct state;

 private:
  std::unique_ptr<state> state_;
};

/// Calls `handler` with the signal's number when the process is asked to
/// stop (SIGINT, SIGTERM, SIGHUP; Ctrl+C and console close on Windows). On
/// POSIX hosts it runs as a signal handler, on Windows on a thread the
/// system starts: either way it may do only async-signal-safe work (no
/// allocation, no lock), and it may return to ignore the request. A signal
/// that was ignored when the program started stays ignored.
void on_interrupt(void (*handler)(int signal_number) noexcept);

/// Holds off the interrupt handler on the calling thread while it lives
/// (on Windows, where the handler has a thread of its own, it does nothing):
/// a change that the handler must see whole is made under it.
class interrupts_held {
 public:
  interrupts_held() noexcept;
  interrupts_held(const interrupts_held&) = delete;
  interrupts_held& operator=(const interrupts_held&) = delete;
  ~interrupts_held();

 private:
  alignas(8) unsigned char saved_[128];  ///< the thread's signal mask before
};

/// The conventional name of a signal, e.g. "SIGINT".
const char* signal_name(int signal_number) noexcept;

/// For the interrupt handler: remove a file named by a UTF-8 path, write to
/// standard error at once, end the process at once, or wait for another
/// thread to end it; none of them allocates.
void interrupt_remove_file(const char* utf8_path) noexcept;
void interrupt_write_error(const char* bytes, std::size_t count) noexcept;
/// Ends the process as the interrupt `signal_number` ends a program that
/// does not handle it. On POSIX hosts the signal's default action is put
/// back and the signal raised again, so that the parent (a shell loop) sees
/// a death by that signal and stops too; on Windows the status is 128 + the
/// signal's number.
[[noreturn]] void end_by_interrupt(int signal_number) noexcept;
[[noreturn]] void wait_for_the_end() noexcept;

}  // namespace clipcorpus::platform
