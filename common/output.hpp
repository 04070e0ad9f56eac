#pragma once
/// Checked writing: progress lines on standard output and the corpus's text
/// files. Every write and close is checked; a failure ends the run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/host.hpp"
#include "common/platform.hpp"

namespace clipcorpus {

/// Writes `line` and its line end to standard output at once.
void print_progress_line(std::string_view line);

/// A text file created new (failing if it exists), written line by line.
class text_file {
 public:
  explicit text_file(const std::filesystem::path& path, const host_rules& host = this_host);

  void write_line(std::string_view first, std::string_view second = {},
                  std::string_view third = {});
  /// Writes what is buffered and closes the file; a write error that shows
  /// only now still fails the run.
  void close();

 private:
  void write(std::string_view bytes);
  void flush();

  platform::output_file file_;
  std::string_view line_terminator_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

}  // namespace clipcorpus
