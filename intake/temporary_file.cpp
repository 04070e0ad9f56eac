#include "intake/temporary_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/failure.hpp"

namespace clipcorpus {

namespace {

constexpr const char* temporary_pattern = ".clipcorpus-XXXXXX.part";
constexpr int temporary_suffix_length = 5;  // ".part"

}  // namespace

temporary_file::temporary_file(std::filesystem::path target) : target_(std::move(target)) {
  std::string name = (target_.parent_path() / temporary_pattern).string();
  const int descriptor = ::mkstemps(name.data(), temporary_suffix_length);
  if (descriptor < 0) fail_with_errno("cannot create a temporary file for", target_, errno);
  ::close(descriptor);
  temporary_ = name;
  pending_ = true;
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
