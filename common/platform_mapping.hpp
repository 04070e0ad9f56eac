#pragma once
/// An input file's bytes mapped into memory, so that a read copies them
/// once, from the page cache into the caller's memory, rather than through
/// the kernel into a buffer and from there. Only where a fault on the
/// mapping (the file shrank while it was read, or the disk failed) can be
/// turned into a failed read instead of the end of the process; elsewhere
/// (Windows) nothing is mapped and the caller reads the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/platform.hpp"

namespace clipcorpus::platform {

class mapped_input {
 public:
  /// Maps the first `file.size()` bytes of `file`, which was opened as
  /// `what` `path`; maps nothing when they cannot be mapped.
  mapped_input(const input_file& file, const std::filesystem::path& path,
               std::string_view what) noexcept;
  mapped_input(const mapped_input&) = delete;
  mapped_input& operator=(const mapped_input&) = delete;
  ~mapped_input();

  bool mapped() const { return bytes_ != nullptr; }
  /// Copies up to `count` bytes at `offset` of a mapping; fewer only at its
  /// end. Fails with "cannot read <what> '<path>': <reason>" when the bytes
  /// cannot be read any more.
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t count);

 private:
  void release_behind(std::uint64_t offset) noexcept;

  const char* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  /// The pages before this offset are handed back: the process's resident
  /// memory does not grow with the clip.
  std::uint64_t released_ = 0;
  std::filesystem::path path_;
  std::string what_;
};

}  // namespace clipcorpus::platform
