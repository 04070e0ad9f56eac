#include "common/output.hpp"

#include <cerrno>
#include <string>

#include "common/failure.hpp"

namespace clipcorpus {

namespace {

[[noreturn]] void fail_standard_output(int error_number) {
  fail("cannot write to standard output: " + system_reason(error_number));
}

}  // namespace

void print_progress_line(std::string_view line) {
  std::string bytes(line);
  bytes += this_host.line_terminator;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0)
    fail_standard_output(errno != 0 ? errno : EIO);
}

void finish_standard_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    fail_standard_output(errno != 0 ? errno : EIO);
}

text_file::text_file(std::filesystem::path path, const host_rules& host)
    : path_(std::move(path)), line_terminator_(host.line_terminator) {
  // "x": the file must be new, like every file of the corpus.
  file_ = std::fopen(path_.c_str(), "wbx");
  if (file_ == nullptr) fail_with_errno("cannot create file", path_, errno);
}

text_file::~text_file() {
  if (file_ != nullptr) std::fclose(file_);
}

void text_file::write(std::string_view bytes) {
  if (bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    fail_with_errno("cannot write file", path_, errno != 0 ? errno : EIO);
}

void text_file::write_line(std::string_view first, std::string_view second,
                           std::string_view third) {
  write(first);
  write(second);
  write(third);
  write(line_terminator_);
}

void text_file::close() {
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const bool write_error = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || write_error)
    fail_with_errno("cannot write file", path_, errno != 0 ? errno : EIO);
}

}  // namespace clipcorpus
