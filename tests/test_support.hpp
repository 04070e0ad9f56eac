#pragma once
// Helpers for the tests: a scratch folder, file I/O, and running the built
// binary as a child process with its output captured. The child-process
// runner (child_process_posix.cpp) exists on POSIX hosts only.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus::testing {

/// A fresh folder, removed with everything in it at the end of the test.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// `relative` is UTF-8 on every host.
  std::filesystem::path operator/(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

/// Every entry below `folder`, relative and sorted, folders with a trailing '/'.
std::vector<std::string> tree(const std::filesystem::path& folder);

struct child_options {
  long file_size_limit = -1;    ///< RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  long memory_limit = -1;       ///< RLIMIT_AS in bytes
  bool stdout_to_dev_full = false;
  bool stdout_closed = false;
  bool stdout_broken_pipe = false;  ///< a pipe nobody reads, SIGPIPE at its default
  int umask = -1;               ///< the child's umask; -1 keeps the parent's
  long process_limit = -1;      ///< RLIMIT_NPROC (threads count), with `unprivileged`
  long open_file_limit = -1;    ///< RLIMIT_NOFILE
  bool one_cpu = false;         ///< the child may run on one CPU only
  /// Settings "NAME=value" of the fault hooks (tests/fault_hooks.cpp); when
  /// any is given, the hooks are preloaded into the child.
  std::vector<std::string> hook_cues = {};
  /// Sends `signal_to_send` once standard output holds `signal_after`.
  std::string signal_after = {};
  int signal_to_send = 0;
  /// Run the child as the unprivileged user `unprivileged_uid` when the tests
  /// run as root, so that permissions hold for it (see give_to_unprivileged).
  bool unprivileged = false;
};

/// The user id that an unprivileged child runs as (nobody).
inline constexpr unsigned unprivileged_uid = 65534;

/// Hands `folder` and everything below it to the unprivileged user when the
/// tests run as root; does nothing otherwise.
void give_to_unprivileged(const std::filesystem::path& folder);

struct child_result {
  int status = -1;  ///< exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

/// Runs clipcorpus with `arguments` in `folder`.
child_result run_clipcorpus(const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments,
                            const child_options& options = {});

/// Why the test `test` ("Suite.Name") cannot run on this host, or null when
/// it can: what it needs that the host lacks (child_process_<host>.cpp).
const char* host_skip_reason(std::string_view test);

/// Splits `text` at LF, dropping a CR before it (lines of either host);
/// a final LF ends the last line.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace clipcorpus::testing
