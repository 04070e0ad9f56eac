#pragma once
/// A file written under a temporary name beside its target and renamed onto
/// the target only once complete, so that no half-written file ever stands
/// under the target's name. An uncommitted temporary is removed, also when
/// the run is interrupted: its name is in the registry of temporaries
/// (temporary_registry.hpp) before the file exists.

#include <filesystem>
#include <memory>

#include "common/platform.hpp"

namespace clipcorpus {

struct temporary_slot;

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
  /// The open file; reset once the content is complete.
  platform::output_file& file() { return *file_; }
  /// Closes the file, checked, once everything is written.
  void close();

  /// Renames the temporary onto the target, replacing a file of that name.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<platform::output_file> file_;
  temporary_slot* slot_ = nullptr;  ///< where the interrupt finds the name
};

}  // namespace clipcorpus
