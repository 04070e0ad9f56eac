#include "intake/bounded_reader.hpp"

#include <algorithm>
#include <cstring>

namespace clipcorpus {

std::size_t bounded_reader::get(std::uint64_t offset, char* out, std::size_t count) {
  if (offset >= size_) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (count > window_.size()) return read_(offset, out, count);
  if (offset < start_ || offset + count > start_ + used_) {
    // A read before the window is taken as a walk backwards, from the end
    // of a file to its samples: the new window ends where this read does.
    const std::uint64_t end = offset + count;
    if (offset < start_) start_ = end > window_.size() ? end - window_.size() : 0;
    else start_ = offset;
    used_ = read_(start_, window_.data(),
                  static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - start_)));
  }
  const std::size_t got =
      offset - start_ < used_ ? std::min<std::size_t>(count, used_ - static_cast<std::size_t>(offset - start_)) : 0;
  std::memcpy(out, window_.data() + (offset - start_), got);
  return got;
}

}  // namespace clipcorpus
