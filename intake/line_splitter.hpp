#pragma once
/// Cuts a byte stream, fed in blocks of any size, into lines ended by LF,
/// CR LF or a lone CR. A terminator is never part of a line.

#include <cstdint>
#include <string>
#include <string_view>

namespace clipcorpus {

struct line_splitter {
  std::string partial;        ///< the start of a line cut by a block boundary
  bool after_cr = false;      ///< the last block ended with CR: skip one LF
  bool have_partial = false;  ///< `partial` holds a line that has begun
  std::uint64_t line_number = 0;
};

/// Calls `on_line(std::string_view line, std::uint64_t line_number)` for every
/// line that `block` completes.
template <typename OnLine>
void feed_lines(line_splitter& splitter, std::string_view block, OnLine&& on_line) {
  std::size_t start = 0;
  if (splitter.after_cr && !block.empty()) {
    splitter.after_cr = false;
    if (block[0] == '\n') start = 1;
  }
  for (std::size_t i = start; i < block.size(); ++i) {
    const char c = block[i];
    if (c != '\n' && c != '\r') continue;
    const std::string_view piece = block.substr(start, i - start);
    ++splitter.line_number;
    if (splitter.have_partial) {
      splitter.partial.append(piece);
      on_line(std::string_view(splitter.partial), splitter.line_number);
      splitter.partial.clear();
      splitter.have_partial = false;
    } else {
      on_line(piece, splitter.line_number);
    }
    if (c == '\r') {
      if (i + 1 == block.size()) {
        splitter.after_cr = true;
      } else if (block[i + 1] == '\n') {
        ++i;
      }
    }
    start = i + 1;
  }
  if (start < block.size()) {
    splitter.partial.append(block.substr(start));
    splitter.have_partial = true;
  }
}

/// Hands on the last line when the stream did not end with a terminator.
template <typename OnLine>
void finish_lines(line_splitter& splitter, OnLine&& on_line) {
  if (!splitter.have_partial) return;
  ++splitter.line_number;
  on_line(std::string_view(splitter.partial), splitter.line_number);
  splitter.partial.clear();
  splitter.have_partial = false;
}

}  // namespace clipcorpus
