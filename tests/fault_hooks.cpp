// Faults on cue for the end-to-end tests, preloaded into the built program
// (LD_PRELOAD) and set by the environment:
//   CLIPCORPUS_HOOK_FAIL_ALLOCATION_AFTER_PART=1: the first operator new on
//     a thread after it has created a ".part" file throws std::bad_alloc (the
//     libraries' own allocations in C are left alone);
//   CLIPCORPUS_HOOK_SIGNAL_AT_REPORT=<n>: the first write to standard error
//     is preceded by signal n to the process;
//   CLIPCORPUS_HOOK_SIGNAL_AT_EXIT=<n>: signal n to the process once main
//     has returned;
//   CLIPCORPUS_HOOK_SIGNAL_AT_MKDIR=<n>,<k>: signal n to the process once
//     the k-th folder has been made;
//   CLIPCORPUS_HOOK_SIGNAL_WITH_PART=<n>,<text>: once standard output has
//     been given `text`, signal n to the process while a ".part" file
//     exists: at once when one does, else as the next one is created;
//   CLIPCORPUS_HOOK_ABORT_ON_HELD_ALLOCATION=1: an operator new or delete on
//     a thread that holds SIGINT off (where the program changes what its
//     interrupt handler reads) aborts the process;
//   CLIPCORPUS_HOOK_FAIL_FSYNC=<errno>,<text>: fsync of a file whose path
//     holds `text` fails with that error number;
//   CLIPCORPUS_HOOK_LOG=<path>: every fsync ("fsync <path>"), syncfs
//     ("syncfs <path>", which the program must not call), rename ("rename <from> <to>") and creation of a file
//     ("create <path>") is appended to that file, as absolute paths.
// Nothing here allocates: it runs inside operator new and before main. Linux's
// own (system call numbers): CLIPCORPUS_POSIX_ONLY, the check of
// tools/check-posix-only.sh, sees none of it.
#ifndef CLIPCORPUS_POSIX_ONLY

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include <new>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* memory);

namespace {

bool fail_allocation_after_part = false;
bool abort_on_held_allocation = false;
int signal_at_report = 0;
int signal_at_exit = 0;
int fsync_error = 0;
char fsync_failing[256] = {};
int log_descriptor = -1;
bool reported = false;
int signal_at_mkdir = 0;
int mkdir_count_to_signal = 0;
std::atomic<int> folders_made{0};
int signal_with_part = 0;
char text_before_part[256] = {};
std::atomic<int> parts_standing{0};
std::atomic<bool> text_seen{false};
std::atomic<bool> part_signal_sent{false};
__attribute__((tls_model("initial-exec"))) thread_local bool fail_next_allocation = false;

int number_in(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}

void log_text(const char* a, const char* b = nullptr, const char* c = nullptr) {
  if (log_descriptor < 0) return;
  char line[3 * 4096 + 8];
  std::size_t used = 0;
  for (const char* part : {a, b, c}) {
    if (part == nullptr) continue;
    const std::size_t length = std::strlen(part);
    if (used + length + 2 > sizeof line) return;
    if (used > 0) line[used++] = ' ';
    std::memcpy(line + used, part, length);
    used += length;
  }
  line[used++] = '\n';
  ::syscall(SYS_write, log_descriptor, line, used);
}

__attribute__((constructor)) void read_cues() {
  fail_allocation_after_part = number_in("CLIPCORPUS_HOOK_FAIL_ALLOCATION_AFTER_PART") != 0;
  abort_on_held_allocation = number_in("CLIPCORPUS_HOOK_ABORT_ON_HELD_ALLOCATION") != 0;
  signal_at_report = number_in("CLIPCORPUS_HOOK_SIGNAL_AT_REPORT");
  signal_at_exit = number_in("CLIPCORPUS_HOOK_SIGNAL_AT_EXIT");
  if (const char* cue = std::getenv("CLIPCORPUS_HOOK_FAIL_FSYNC")) {
    fsync_error = std::atoi(cue);
    if (const char* comma = std::strchr(cue, ','))
      std::strncpy(fsync_failing, comma + 1, sizeof fsync_failing - 1);
  }
  if (const char* cue = std::getenv("CLIPCORPUS_HOOK_SIGNAL_AT_MKDIR")) {
    signal_at_mkdir = std::atoi(cue);
    if (const char* comma = std::strchr(cue, ',')) mkdir_count_to_signal = std::atoi(comma + 1);
  }
  if (const char* cue = std::getenv("CLIPCORPUS_HOOK_SIGNAL_WITH_PART")) {
    signal_with_part = std::atoi(cue);
    if (const char* comma = std::strchr(cue, ','))
      std::strncpy(text_before_part, comma + 1, sizeof text_before_part - 1);
  }
  if (const char* log = std::getenv("CLIPCORPUS_HOOK_LOG"))
    log_descriptor = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

__attribute__((destructor)) void signal_after_main() {
  if (signal_at_exit != 0) ::kill(::getpid(), signal_at_exit);
}

// The path of an open descriptor; false when it cannot be told.
bool path_of(int descriptor, char (&path)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return true;
}

void log_descriptor_path(const char* call, int descriptor) {
  if (log_descriptor < 0) return;
  char path[4096];
  if (path_of(descriptor, path)) log_text(call, path);
}

bool names_part(const char* path) { return std::strstr(path, ".part") != nullptr; }

// Each side notes its own change before it looks at the other's, so that
// one of the two sends the signal.
void signal_with_part_if_due() {
  if (signal_with_part == 0 || !text_seen.load() || parts_standing.load() <= 0) return;
  if (!part_signal_sent.exchange(true)) ::kill(::getpid(), signal_with_part);
}

int open_and_note(const char* path, int flags, va_list rest) {
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  const int descriptor = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  if (descriptor >= 0 && (flags & O_CREAT) != 0) log_descriptor_path("create", descriptor);
  if (descriptor >= 0 && fail_allocation_after_part && (flags & O_CREAT) != 0 && names_part(path))
    fail_next_allocation = true;
  if (descriptor >= 0 && (flags & O_CREAT) != 0 && names_part(path)) {
    ++parts_standing;
    signal_with_part_if_due();
  }
  return descriptor;
}

}  // namespace

extern "C" {


int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int descriptor = open_and_note(path, flags, rest);
  va_end(rest);
  return descriptor;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int descriptor = open_and_note(path, flags, rest);
  va_end(rest);
  return descriptor;
}

ssize_t write(int descriptor, const void* bytes, std::size_t count) {
  if (descriptor == STDERR_FILENO && signal_at_report != 0 && !reported) {
    reported = true;
    ::kill(::getpid(), signal_at_report);
  }
  const ssize_t written = ::syscall(SYS_write, descriptor, bytes, count);
  if (descriptor == STDOUT_FILENO && signal_with_part != 0 && !text_seen.load() &&
      ::memmem(bytes, count, text_before_part, std::strlen(text_before_part)) != nullptr) {
    text_seen = true;
    signal_with_part_if_due();
  }
  return written;
}

int mkdir(const char* path, mode_t mode) {
  const int made = static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
  if (made == 0 && signal_at_mkdir != 0 && ++folders_made == mkdir_count_to_signal)
    ::kill(::getpid(), signal_at_mkdir);
  return made;
}

int unlink(const char* path) {
  const int removed = static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
  if (removed == 0 && names_part(path)) --parts_standing;
  return removed;
}

int fsync(int descriptor) {
  log_descriptor_path("fsync", descriptor);
  char path[4096];
  if (fsync_error != 0 && path_of(descriptor, path) && std::strstr(path, fsync_failing) != nullptr) {
    errno = fsync_error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

int syncfs(int descriptor) {
  log_descriptor_path("syncfs", descriptor);
  return static_cast<int>(::syscall(SYS_syncfs, descriptor));
}

int rename(const char* from, const char* to) {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr && from[0] != '/') {
    char full_from[8192];
    char full_to[8192];
    std::snprintf(full_from, sizeof full_from, "%s/%s", cwd, from);
    std::snprintf(full_to, sizeof full_to, "%s/%s", cwd, to);
    log_text("rename", full_from, full_to);
  } else {
    log_text("rename", from, to);
  }
  const int renamed = static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
  if (renamed == 0 && names_part(from)) --parts_standing;
  return renamed;
}

}  // extern "C"

namespace {

void abort_when_interrupts_held() {
  if (!abort_on_held_allocation) return;
  sigset_t now;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &now) != 0 || sigismember(&now, SIGINT) != 1) return;
  static const char message[] = "fault hooks: allocation with interrupts held\n";
  ::syscall(SYS_write, STDERR_FILENO, message, sizeof message - 1);
  std::abort();
}

}  // namespace

void operator delete(void* memory) noexcept {
  if (memory != nullptr) abort_when_interrupts_held();
  __libc_free(memory);
}

void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

void* operator new(std::size_t size) {
  abort_when_interrupts_held();
  if (fail_next_allocation) {
    fail_next_allocation = false;
    throw std::bad_alloc();
  }
  if (void* memory = __libc_malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

#endif  // CLIPCORPUS_POSIX_ONLY
