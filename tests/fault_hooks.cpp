// Faults on cue for the end-to-end tests, preloaded into the built program
// (LD_PRELOAD) and set by the environment:
//   CLIPCORPUS_HOOK_FAIL_ALLOCATION_AFTER_PART=1: the first operator new on
//     a thread after it has created a ".part" file throws std::bad_alloc (the
//     libraries' own allocations in C are left alone);
//   CLIPCORPUS_HOOK_SIGNAL_AT_REPORT=<n>: the first write to standard error
//     is preceded by signal n to the process;
//   CLIPCORPUS_HOOK_SIGNAL_AT_EXIT=<n>: signal n to the process once main
//     has returned;
//   CLIPCORPUS_HOOK_FAIL_SYNCFS_OFF_MAIN=<errno>: syncfs on any thread but
//     the process's first fails with that error number;
//   CLIPCORPUS_HOOK_LOG=<path>: every fsync ("fsync <path>"), syncfs
//     ("syncfs <path>"), rename ("rename <from> <to>") and creation of a file
//     ("create <path>") is appended to that file, as absolute paths.
// Nothing here allocates: it runs inside operator new and before main. Linux's
// own (system call numbers): CLIPCORPUS_POSIX_ONLY, the check of
// tools/check-posix-only.sh, sees none of it.
#ifndef CLIPCORPUS_POSIX_ONLY

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <new>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

bool fail_allocation_after_part = false;
int signal_at_report = 0;
int signal_at_exit = 0;
int syncfs_error_off_main = 0;
int log_descriptor = -1;
bool reported = false;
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
  signal_at_report = number_in("CLIPCORPUS_HOOK_SIGNAL_AT_REPORT");
  signal_at_exit = number_in("CLIPCORPUS_HOOK_SIGNAL_AT_EXIT");
  syncfs_error_off_main = number_in("CLIPCORPUS_HOOK_FAIL_SYNCFS_OFF_MAIN");
  if (const char* log = std::getenv("CLIPCORPUS_HOOK_LOG"))
    log_descriptor = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

__attribute__((destructor)) void signal_after_main() {
  if (signal_at_exit != 0) ::kill(::getpid(), signal_at_exit);
}

void log_descriptor_path(const char* call, int descriptor) {
  if (log_descriptor < 0) return;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  log_text(call, path);
}

int open_and_note(const char* path, int flags, va_list rest) {
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  const int descriptor = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  if (descriptor >= 0 && (flags & O_CREAT) != 0) log_descriptor_path("create", descriptor);
  if (descriptor >= 0 && fail_allocation_after_part && (flags & O_CREAT) != 0 &&
      std::strstr(path, ".part") != nullptr)
    fail_next_allocation = true;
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
  return ::syscall(SYS_write, descriptor, bytes, count);
}

int fsync(int descriptor) {
  log_descriptor_path("fsync", descriptor);
  return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

int syncfs(int descriptor) {
  log_descriptor_path("syncfs", descriptor);
  if (syncfs_error_off_main != 0 && ::syscall(SYS_gettid) != ::getpid()) {
    errno = syncfs_error_off_main;
    return -1;
  }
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
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

}  // extern "C"

void* operator new(std::size_t size) {
  if (fail_next_allocation) {
    fail_next_allocation = false;
    throw std::bad_alloc();
  }
  if (void* memory = __libc_malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

#endif  // CLIPCORPUS_POSIX_ONLY
