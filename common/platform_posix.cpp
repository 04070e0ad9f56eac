// The platform seam on POSIX hosts: Linux, macOS and the BSDs.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
// Linux's own calls, each with a POSIX fallback; CLIPCORPUS_POSIX_ONLY (the
// check of tools/check-posix-only.sh) compiles the fallbacks instead.
#if defined(__linux__) && !defined(CLIPCORPUS_POSIX_ONLY)
#define CLIPCORPUS_LINUX_CALLS 1
#include <sched.h>
#endif
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "common/platform.hpp"

namespace clipcorpus::platform {

namespace {

[[noreturn]] void fail_errno(int error_number, const std::string& message) {
  throw std::system_error(error_number, std::generic_category(), message);
}

int descriptor_of(std::intptr_t handle) { return static_cast<int>(handle); }

bool write_all(int descriptor, const char* bytes, std::size_t count, std::uint64_t* offset) {
  while (count > 0) {
    const ssize_t written =
        offset == nullptr
            ? ::write(descriptor, bytes, count)
            : ::pwrite(descriptor, bytes, count, static_cast<off_t>(*offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
    if (offset != nullptr) *offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::string(text); }

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void set_up_standard_streams() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // A closed descriptor would be handed to the next file opened, and
    // progress lines would land inside a list file.
    if (::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor)
      fail_errno(errno, "cannot reopen a closed standard stream");
    if (descriptor == STDOUT_FILENO) fail_errno(EBADF, "cannot write to standard output");
  }
}

void write_standard_output(std::string_view bytes) {
  if (!write_all(STDOUT_FILENO, bytes.data(), bytes.size(), nullptr))
    fail_errno(errno, "cannot write to standard output");
}

void write_standard_error(std::string_view bytes) noexcept {
  write_all(STDERR_FILENO, bytes.data(), bytes.size(), nullptr);
}

void create_new_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) fail_errno(errno, "cannot create folder " + quoted(folder));
}

bool is_regular_file(const std::filesystem::path& path) noexcept {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_folder(const std::filesystem::path& path) noexcept {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> small_file_contents(const std::filesystem::path& path,
                                               std::size_t most_bytes) noexcept {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::optional<std::string> contents;
  try {
    std::string read;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || read.size() + static_cast<std::size_t>(got) > most_bytes) break;
      if (got == 0) {
        contents = std::move(read);
        break;
      }
      read.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (...) {
    contents.reset();
  }
  ::close(descriptor);
  return contents;
}

namespace {

// fsync of what `path` names; the error number, or 0.
int fsync_path(const std::filesystem::path& path, int flags) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (descriptor < 0) return errno;
  int flushed = 0;
  while ((flushed = ::fsync(descriptor)) != 0 && errno == EINTR) {
  }
  const int error = flushed == 0 ? 0 : errno;
  ::close(descriptor);
  return error;
}

}  // namespace

void flush_file(const std::filesystem::path& file) {
  const int error = fsync_path(file, 0);
  if (error != 0) fail_errno(error, "cannot flush file " + quoted(file));
}

void flush_folder(const std::filesystem::path& folder) {
  // A file system that cannot flush a folder (EINVAL) keeps no more there.
  const int error = fsync_path(folder, O_DIRECTORY);
  if (error != 0 && error != EINVAL) fail_errno(error, "cannot flush folder " + quoted(folder));
}

bool may_open_more_files(unsigned files) noexcept {
  // Every converting thread's source and target, and a few more.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t needed = 2 * (static_cast<rlim_t>(usable_cpu_count()) + 1) + 32 + files;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

bool is_resource_shortage(const std::error_code& code) noexcept {
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return false;
  switch (code.value()) {
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

input_file::input_file(const std::filesystem::path& path, std::string_view what)
    : path_(path), what_(what) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) fail_errno(errno, "cannot open " + what_ + " " + quoted(path_));
  handle_ = descriptor;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    fail_errno(error, "cannot read " + what_ + " " + quoted(path_));
  }
  size_ = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

input_file::~input_file() { ::close(descriptor_of(handle_)); }

std::size_t input_file::read_at(std::uint64_t offset, char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t got = ::pread(descriptor_of(handle_), out + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_errno(errno, "cannot read " + what_ + " " + quoted(path_));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

output_file::output_file(const std::filesystem::path& path, std::string_view what)
    : output_file(path, what, not_created{}) {
  const std::error_code error = create_new();
  if (error) throw std::system_error(error, "cannot create " + what_ + " " + quoted(path_));
}

output_file::output_file(const std::filesystem::path& path, std::string_view what, not_created)
    : path_(path), what_(what), handle_(-1) {}

std::error_code output_file::create_new() noexcept {
  const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return {errno, std::generic_category()};
  handle_ = descriptor;
  return {};
}

output_file::~output_file() {
  if (handle_ >= 0) ::close(descriptor_of(handle_));
}

bool output_file::exists_error(const std::system_error& error) { return exists_error(error.code()); }

bool output_file::exists_error(const std::error_code& code) { return code == std::errc::file_exists; }

void output_file::write_at(std::uint64_t offset, const char* bytes, std::size_t count) {
  if (!write_all(descriptor_of(handle_), bytes, count, &offset))
    fail_errno(errno, "cannot write " + what_ + " " + quoted(path_));
  size_ = std::max(size_, offset);
#ifdef CLIPCORPUS_LINUX_CALLS
  // A long file starts going out while it is written, so that its flush
  // at the end does not wait for all of it at once.
  if (size_ - written_out_ >= write_behind_bytes) {
    ::sync_file_range(descriptor_of(handle_), static_cast<off_t>(written_out_),
                      static_cast<off_t>(size_ - written_out_), SYNC_FILE_RANGE_WRITE);
    written_out_ = size_;
  }
#endif
}

void output_file::close() {
  const int descriptor = descriptor_of(handle_);
  handle_ = -1;
#ifdef CLIPCORPUS_LINUX_CALLS
  // Starts writing the file out now, on this thread, so that flush_file
  // finds little left to wait for; flush_file checks the result.
  ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (::close(descriptor) != 0) fail_errno(errno, "cannot write " + what_ + " " + quoted(path_));
}

std::error_code try_replace_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) noexcept {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::error_code error = try_replace_file(from, to);
  if (error) throw std::system_error(error, "cannot rename " + quoted(from) + " to " + quoted(to));
}

bool remove_file(const std::filesystem::path& path) noexcept { return ::unlink(path.c_str()) == 0; }

void (*on_refused_for_a_held_file)() noexcept = nullptr;  // nothing retries here

unsigned usable_cpu_count() {
#ifdef CLIPCORPUS_LINUX_CALLS
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

std::optional<std::uint64_t> address_space_left() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::uint64_t mapped = 0;
#ifdef CLIPCORPUS_LINUX_CALLS
  // The first number is the size of every mapping, in pages.
  if (const auto statm = small_file_contents("/proc/self/statm", 4096)) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    mapped = std::strtoull(statm->c_str(), nullptr, 10) * static_cast<std::uint64_t>(page_size > 0 ? page_size : 4096);
  }
#endif
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  return most > mapped ? most - mapped : 0;
}

// The sanitizers' runtimes keep much of their own on a thread's stack and
// warn about a stack of the program's making: theirs get the library's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CLIPCORPUS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CLIPCORPUS_SANITIZED 1
#endif
#if defined(MAP_ANONYMOUS) && !defined(CLIPCORPUS_SANITIZED)
#define CLIPCORPUS_OWN_STACKS 1
#endif

struct worker_thread::state {
  std::function<void()> body;
  void* mapping = MAP_FAILED;
  std::size_t mapping_bytes = 0;
  pthread_t thread{};
};

namespace {

void* run_worker(void* started) {
  static_cast<worker_thread::state*>(started)->body();
  return nullptr;
}

}  // namespace

worker_thread::worker_thread(std::function<void()> body, std::size_t stack_bytes)
    : state_(std::make_unique<state>()) {
  state_->body = std::move(body);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const std::size_t stack = std::max<std::size_t>((stack_bytes + page - 1) / page * page, 16 * page);
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error != 0) fail_errno(error, "cannot start a thread");
#ifdef CLIPCORPUS_OWN_STACKS
  // The stack is this thread's own mapping, with a guard page below it: the
  // library neither keeps it after the join nor maps one of its default size.
  state_->mapping_bytes = stack + page;
  state_->mapping =
      ::mmap(nullptr, state_->mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (state_->mapping == MAP_FAILED) {
    error = errno;
    ::pthread_attr_destroy(&attributes);
    fail_errno(error, "cannot start a thread");
  }
  ::mprotect(state_->mapping, page, PROT_NONE);
  error = ::pthread_attr_setstack(&attributes, static_cast<char*>(state_->mapping) + page, stack);
#else
  error = ::pthread_attr_setstacksize(&attributes, stack);
#endif
  if (error == 0) error = ::pthread_create(&state_->thread, &attributes, run_worker, state_.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0 && state_->mapping != MAP_FAILED) {
    // A runtime that keeps more of its own on a thread's stack than the
    // size leaves room for refuses it: the library's own stack then, which
    // it sizes for that.
    ::munmap(state_->mapping, state_->mapping_bytes);
    state_->mapping = MAP_FAILED;
    error = ::pthread_attr_init(&attributes);
    if (error == 0) error = ::pthread_attr_setstacksize(&attributes, stack);
    if (error == 0) error = ::pthread_create(&state_->thread, &attributes, run_worker, state_.get());
    ::pthread_attr_destroy(&attributes);
  }
  if (error != 0) fail_errno(error, "cannot start a thread");
}

worker_thread::~worker_thread() {
  ::pthread_join(state_->thread, nullptr);
  if (state_->mapping != MAP_FAILED) ::munmap(state_->mapping, state_->mapping_bytes);
}

namespace {

// The interrupt signals that the program handles: those not ignored at start.
sigset_t interrupt_signals;

}  // namespace

void on_interrupt(void (*handler)(int signal_number) noexcept) {
  sigemptyset(&interrupt_signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the run (nohup) stays ignored.
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    sigaddset(&interrupt_signals, signal_number);
  }
  // A plain handler needs no thread that the system could refuse. It runs
  // with the other interrupt signals held, so one interrupt is handled at a
  // time on each thread; a write it interrupts goes on (SA_RESTART).
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = interrupt_signals;
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&interrupt_signals, signal_number) == 1) ::sigaction(signal_number, &action, nullptr);
}

static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]));

interrupts_held::interrupts_held() noexcept {
  sigset_t all;
  sigemptyset(&all);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&all, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(saved_));
}

interrupts_held::~interrupts_held() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

const char* signal_name(int signal_number) noexcept {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void interrupt_remove_file(const char* utf8_path) noexcept { ::unlink(utf8_path); }

void interrupt_write_error(const char* bytes, std::size_t count) noexcept {
  write_all(STDERR_FILENO, bytes, count, nullptr);
}

void end_by_interrupt(int signal_number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // The handler runs with the signal held: raised, it waits for the unblock.
  ::raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached; the status a shell would show, should the signal not end it.
  ::_exit(128 + signal_number);
}

void wait_for_the_end() noexcept {
  for (;;) ::pause();
}

}  // namespace clipcorpus::platform
