#include "app/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/failure.hpp"

namespace clipcorpus {

void guard_standard_streams() {
  // Past a file-size limit a write should fail with a message, not kill the
  // process and leave a temporary behind.
  ::signal(SIGXFSZ, SIG_IGN);
  // Output into a pipe whose reader has gone is a failure to report like any
  // other, not a silent death that leaves temporaries behind.
  ::signal(SIGPIPE, SIG_IGN);
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // A closed descriptor would be handed to the next file opened, and
    // progress lines would land inside a list file.
    if (::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor)
      fail("cannot reopen a closed standard stream");
    if (descriptor == STDOUT_FILENO)
      fail("cannot write to standard output: " + system_reason(EBADF));
  }
}

unsigned usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace clipcorpus
