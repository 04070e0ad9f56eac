#pragma once
/// Reads a source's bytes for the container walk through a small window,
/// every read bounded by the source's size, so that a walk over many small
/// chunks costs few reads of the source and no read goes past its end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace clipcorpus {

/// Copies up to `size` bytes at `offset` into `out`; returns how many, fewer
/// only at the end of the source. May throw on a failed read.
using byte_reader = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t size)>;

class bounded_reader {
 public:
  bounded_reader(const byte_reader& read, std::uint64_t size) : read_(read), size_(size) {}

  std::uint64_t size() const { return size_; }

  /// Up to `count` bytes at `offset`; how many there were.
  std::size_t get(std::uint64_t offset, char* out, std::size_t count);

  template <std::size_t N>
  bool exactly(std::uint64_t offset, std::array<char, N>& out) {
    return get(offset, out.data(), N) == N;
  }

 private:
  const byte_reader& read_;
  std::uint64_t size_;
  std::array<char, 4096> window_{};
  std::uint64_t start_ = 0;
  std::size_t used_ = 0;
};

/// The byte order of a file's fields: little-endian RIFF, big-endian RIFX.
struct field_order {
  bool big = false;
  std::uint32_t at(const char* bytes, int width) const {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      const int index = big ? i : width - 1 - i;
      value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    }
    return value;
  }
  std::uint64_t at64(const char* bytes) const {
    const std::uint64_t first = at(bytes, 4);
    const std::uint64_t second = at(bytes + 4, 4);
    return big ? (first << 32) | second : (second << 32) | first;
  }
};

}  // namespace clipcorpus
