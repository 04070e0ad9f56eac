// The child-process runner of the tests, on POSIX hosts: fork, exec, pipes.

#include "tests/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// setgroups and the affinity mask are not POSIX; CLIPCORPUS_POSIX_ONLY is
// the check of tools/check-posix-only.sh.
#if defined(__linux__) && !defined(CLIPCORPUS_POSIX_ONLY)
#define CLIPCORPUS_SETGROUPS 1
#define CLIPCORPUS_AFFINITY 1
#include <grp.h>
#include <sched.h>
#endif

#include <functional>
#include <stdexcept>

namespace clipcorpus::testing {

namespace {

// Root's supplementary groups, where the call is at hand; elsewhere the child
// keeps them: the files the tests hand to that user are its own, user and group.
bool drop_supplementary_groups() {
#ifdef CLIPCORPUS_SETGROUPS
  // setgroups(0, nullptr) clears every supplementary group; a false return makes the caller exit
  // with 125 before setgid and setuid are tried.
  return ::setgroups(0, nullptr) == 0;
#else
  // With no call at hand, this reports success, so the switch to the unprivileged user still goes
  // on to setgid and setuid.
  return true;
#endif
}

// Drains both pipes at once with poll, so a child that fills one pipe while the parent waits on
// the other cannot stall both. It returns only when both have reached end of file or failed.
// on_output runs after each chunk appended to standard output, never for standard error.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err,
               const std::function<void()>& on_output) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // Zero means end of file and a negative value an error; either closes that end. A negative
      // fd is ignored by poll and skipped by the loop, so each stream is counted down once.
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        if (i == 0) on_output();
      }
    }
  }
}

}  // namespace

child_result run_clipcorpus(const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments,
                            const child_options& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  // argv points into argv_strings, so both are built before fork and must live until execv.
  std::vector<std::string> argv_strings = {CLIPCORPUS_BINARY};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Exit codes tell the child's own failures apart: 126 for setup, 125 for dropping privileges,
    // 127 when execv fails.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // These run after standard output is tied to the pipe and replace it. Of /dev/full, closed and
    // broken pipe, the last one set wins.
    if (options.stdout_to_dev_full) {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, STDOUT_FILENO);
    }
    if (options.stdout_closed) ::close(STDOUT_FILENO);
    // Writes to a pipe with no reader fail with EPIPE. SIGPIPE goes back to its default so the
    // child is ended by the signal unless it handles it.
    if (options.stdout_broken_pipe) {
      int broken[2];
      if (::pipe(broken) != 0) ::_exit(126);
      ::close(broken[0]);
      ::dup2(broken[1], STDOUT_FILENO);
      ::close(broken[1]);
      ::signal(SIGPIPE, SIG_DFL);
    }
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    // A negative limit means none. SIGXFSZ is ignored so that a write past the limit fails with an
    // error rather than killing the child.
    if (options.file_size_limit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const auto limit = static_cast<rlim_t>(options.file_size_limit);
      const rlimit fsize{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &fsize);
    }
    if (options.memory_limit >= 0) {
      const auto limit = static_cast<rlim_t>(options.memory_limit);
      const rlimit address_space{limit, limit};
      ::setrlimit(RLIMIT_AS, &address_space);
    }
    if (options.open_file_limit >= 0) {
      const auto limit = static_cast<rlim_t>(options.open_file_limit);
      const rlimit files{limit, limit};
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
#ifdef CLIPCORPUS_AFFINITY
    if (options.one_cpu) {
      cpu_set_t set;
      CPU_ZERO(&set);
      // Keeps only the lowest-numbered CPU of the current mask.
      if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(126);
      std::size_t first = 0;
      while (!CPU_ISSET(first, &set)) ++first;
      CPU_ZERO(&set);
      CPU_SET(first, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
    }
#endif
    if (!options.hook_cues.empty()) {
#ifdef CLIPCORPUS_FAULT_HOOKS
      ::setenv("LD_PRELOAD", CLIPCORPUS_FAULT_HOOKS, 1);
#endif
      // A cue is NAME=VALUE. Without '=', find gives npos, the name is the whole cue, and equals +
      // 1 wraps to 0, so the value is the whole cue too.
      for (const std::string& cue : options.hook_cues) {
        const std::size_t equals = cue.find('=');
        ::setenv(cue.substr(0, equals).c_str(), cue.substr(equals + 1).c_str(), 1);
      }
    }
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.process_limit >= 0) {
      const auto limit = static_cast<rlim_t>(options.process_limit);
      const rlimit processes{limit, limit};
      ::setrlimit(RLIMIT_NPROC, &processes);
    }
    // The gid is set before the uid, because after setuid the process could no longer change its
    // gid.
    if (options.unprivileged && ::geteuid() == 0) {
      if (!drop_supplementary_groups() || ::setgid(unprivileged_uid) != 0 ||
          ::setuid(unprivileged_uid) != 0)
        ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  child_result result;
  bool signalled = false;
  // When the awaited text first shows up in standard output, signal_to_send goes to the child;
  // signalled keeps it to one signal.
  read_both(out_pipe[0], err_pipe[0], result.out, result.err, [&] {
    if (signalled || options.signal_after.empty() ||
        result.out.find(options.signal_after) == std::string::npos)
      return;
    ::kill(pid, options.signal_to_send);
    signalled = true;
  });
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

void give_to_unprivileged(const std::filesystem::path& folder) {
  // Only root can hand files to another user. lchown changes links themselves, not what they point
  // to.
  if (::geteuid() != 0) return;
  const auto give = [](const std::filesystem::path& path) {
    if (::lchown(path.c_str(), unprivileged_uid, unprivileged_uid) != 0)
      throw std::runtime_error("cannot hand " + path.string() + " to the unprivileged user");
  };
  give(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) give(entry.path());
}

// On POSIX hosts no test is skipped.
const char* host_skip_reason(std::string_view) { return nullptr; }

}  // namespace clipcorpus::testing
