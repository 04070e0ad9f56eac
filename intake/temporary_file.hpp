#pragma once
/// A file written under a temporary name beside its target and renamed onto
/// the target only once complete, so that no half-written file ever stands
/// under the target's name. An uncommitted temporary is removed.

#include <filesystem>

namespace clipcorpus {

class temporary_file {
 public:
  /// Creates a new, empty, uniquely named file in `target`'s folder.
  explicit temporary_file(std::filesystem::path target);
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  temporary_file(temporary_file&& other) noexcept;
  temporary_file& operator=(temporary_file&&) = delete;
  ~temporary_file();

  const std::filesystem::path& path() const { return temporary_; }
  const std::filesystem::path& target() const { return target_; }

  /// Renames the temporary onto the target, replacing a file of that name.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  bool pending_ = false;
};

}  // namespace clipcorpus
