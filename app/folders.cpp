#include "app/folders.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.hpp"

namespace clipcorpus {

void create_new_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) fail_with_errno("cannot create folder", folder, errno);
}

void guard_standard_streams() {
  // Past a file-size limit a write should fail with a message, not kill the
  // process and leave a temporary behind.
  ::signal(SIGXFSZ, SIG_IGN);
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

}  // namespace clipcorpus
