#include "common/platform_mapping.hpp"

#include <cerrno>
#include <system_error>

#include "common/failure.hpp"

namespace clipcorpus::platform {

// A fault on a mapped view would end the process: Windows reads the file.
mapped_input::mapped_input(const input_file&, const std::filesystem::path& path,
                           std::string_view what) noexcept
    : path_(path), what_(what) {}

mapped_input::~mapped_input() = default;

std::size_t mapped_input::read_at(std::uint64_t, char*, std::size_t) {
  throw std::system_error(EINVAL, std::generic_category(), "cannot read " + what_ + " " + quoted(path_));
}

}  // namespace clipcorpus::platform
