/*
 * Makes one folder with POSIX mkdir; any failure, an existing name included, reaches
 * fail_with_errno.
 */
#include "app/folders.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/failure.hpp"

namespace clipcorpus {

void create_new_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) fail_with_errno("cannot create folder", folder, errno);
}

}  // namespace clipcorpus
