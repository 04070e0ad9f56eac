/*
 * Collects a text file's lines in memory and writes them through output_file at growing offsets,
 * and sends each progress line with its end to standard output in a single write.
 */
#include "common/output.hpp"

namespace clipcorpus {

namespace {

constexpr std::size_t text_buffer_size = 64 * 1024;

}  // namespace

void print_progress_line(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';  // the Windows seam writes it as CR LF
  platform::write_standard_output(bytes);
}

text_file::text_file(const std::filesystem::path& path, const host_rules& host)
    : file_(path, "file"), line_terminator_(host.line_terminator) {}

void text_file::write(std::string_view bytes) {
  buffer_.append(bytes);
  // A whole piece is appended before the check, so a flush may write a little more than 64 KiB.
  if (buffer_.size() >= text_buffer_size) flush();
}

void text_file::flush() {
  // written_ is where the next flush starts, so each flush continues right after the last one.
  file_.write_at(written_, buffer_.data(), buffer_.size());
  written_ += buffer_.size();
  buffer_.clear();
}

void text_file::write_line(std::string_view first, std::string_view second,
                           std::string_view third) {
  write(first);
  write(second);
  write(third);
  write(line_terminator_);
}

void text_file::close() {
  // The buffered tail must reach the file before close, or it would be lost.
  flush();
  file_.close();
}

}  // namespace clipcorpus
