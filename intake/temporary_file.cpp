#include "intake/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "common/failure.hpp"

namespace clipcorpus {

namespace {

constexpr int most_attempts = 100;

std::string random_temporary_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string name = ".clipcorpus-";
  for (int i = 0; i < 8; ++i) name += letters[pick(generator)];
  return name + ".part";
}

}  // namespace

temporary_file::temporary_file(std::filesystem::path target) : target_(std::move(target)) {
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    std::filesystem::path candidate = target_.parent_path() / random_temporary_name();
    // Mode 0666 under the umask, as any file the user creates: the corpus is
    // read by training jobs that may run as another user.
    const int descriptor =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      fail_with_errno("cannot create a temporary file for", target_, errno);
    }
    ::close(descriptor);
    temporary_ = std::move(candidate);
    pending_ = true;
    return;
  }
  fail_with_errno("cannot create a temporary file for", target_, EEXIST);
}

temporary_file::temporary_file(temporary_file&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      pending_(other.pending_) {
  other.pending_ = false;
}

temporary_file::~temporary_file() {
  if (!pending_) return;
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

void temporary_file::commit() {
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error)
    fail("cannot rename " + quoted(temporary_) + " to " + quoted(target_) + ": " +
         error.message());
  pending_ = false;
}

}  // namespace clipcorpus
