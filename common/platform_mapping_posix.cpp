#include "common/platform_mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/failure.hpp"

namespace clipcorpus::platform {

namespace {

#if defined(__linux__) && !defined(CLIPCORPUS_POSIX_ONLY)
// Hand back the pages read once this much lies behind the reads.
constexpr std::uint64_t release_step = 256u << 10;
#endif

// The copy under way on this thread: a bus error inside [begin, end) ends
// that copy instead of the process.
struct guarded_copy {
  const char* begin;
  const char* end;
  sigjmp_buf jump;
};
thread_local guarded_copy* volatile active_copy = nullptr;

struct sigaction previous_bus_action {};

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  guarded_copy* const copy = active_copy;
  const auto* address = static_cast<const char*>(info->si_addr);
  if (copy != nullptr && address >= copy->begin && address < copy->end)
    siglongjmp(copy->jump, 1);
  // Not a fault of a mapped read: what was there before handles it, and
  // the faulting instruction raises it again under that action.
  if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0 &&
      previous_bus_action.sa_sigaction != nullptr) {
    previous_bus_action.sa_sigaction(signal_number, info, context);
    return;
  }
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool bus_errors_guarded() {
  static std::once_flag once;
  static bool guarded = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    guarded = ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  });
  return guarded;
}

// False when the mapping faulted before all of `count` bytes were copied.
bool copy_guarded(char* out, const char* from, std::size_t count, const char* mapping_begin,
                  const char* mapping_end) {
  guarded_copy copy{mapping_begin, mapping_end, {}};
  // The mask is not saved (that would be a system call a copy): after the
  // jump out of the handler, the signal it blocked is unblocked here.
  if (sigsetjmp(copy.jump, 0) != 0) {
    active_copy = nullptr;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  // The fences keep the copy between the stores that the handler reads.
  active_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_copy = nullptr;
  return true;
}

#if defined(__linux__) && !defined(CLIPCORPUS_POSIX_ONLY)
std::uint64_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}
#endif

}  // namespace

// The page cache keeps the pages; only this process's view of them goes.
// Elsewhere than Linux, where POSIX's advice may not drop them, they stay.
void mapped_input::release_behind(std::uint64_t offset) noexcept {
#if defined(__linux__) && !defined(CLIPCORPUS_POSIX_ONLY)
  if (offset < released_ + 2 * release_step) return;
  const std::uint64_t until = (offset - release_step) / page_size() * page_size();
  if (::madvise(const_cast<char*>(bytes_ + released_), static_cast<std::size_t>(until - released_),
                MADV_DONTNEED) == 0)
    released_ = until;
#else
  (void)offset;
  (void)released_;
#endif
}

mapped_input::mapped_input(const input_file& file, const std::filesystem::path& path,
                           std::string_view what) noexcept
    : size_(file.size()) {
  try {
    path_ = path;
    what_ = what;
  } catch (...) {
    return;
  }
  if (size_ == 0 || size_ > SIZE_MAX || !bus_errors_guarded()) return;
  void* const bytes = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED,
                             static_cast<int>(file.native_handle()), 0);
  if (bytes != MAP_FAILED) bytes_ = static_cast<const char*>(bytes);
}

mapped_input::~mapped_input() {
  if (bytes_ != nullptr) ::munmap(const_cast<char*>(bytes_), static_cast<std::size_t>(size_));
}

std::size_t mapped_input::read_at(std::uint64_t offset, char* out, std::size_t count) {
  if (offset >= size_) return 0;
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (!copy_guarded(out, bytes_ + offset, taken, bytes_, bytes_ + size_))
    throw std::system_error(EIO, std::generic_category(), "cannot read " + what_ + " " + quoted(path_));
  release_behind(offset);
  return taken;
}

}  // namespace clipcorpus::platform
