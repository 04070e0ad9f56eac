#pragma once
/// Checked writing: progress lines on standard output and the corpus's text
/// files. Every write, flush and close is checked; a failure ends the run.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/host.hpp"

namespace clipcorpus {

/// Writes `line` and the host's line terminator to standard output, flushed.
void print_progress_line(std::string_view line);

/// Flushes standard output and fails if anything written to it was lost.
void finish_standard_output();

/// A text file created new (failing if it exists), written line by line.
class text_file {
 public:
  explicit text_file(std::filesystem::path path, const host_rules& host = this_host);
  text_file(const text_file&) = delete;
  text_file& operator=(const text_file&) = delete;
  ~text_file();

  void write_line(std::string_view first, std::string_view second = {},
                  std::string_view third = {});
  /// Closes the file; a write error that shows only now still fails the run.
  void close();

 private:
  void write(std::string_view bytes);

  std::filesystem::path path_;
  std::string_view line_terminator_;
  std::FILE* file_ = nullptr;
};

}  // namespace clipcorpus
