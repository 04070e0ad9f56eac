/*
 * Creates a uniquely named temporary beside a target, registering its name in a slot before the
 * file exists. Each create, remove or rename runs between begin_temporary_change and
 * end_temporary_change with interrupts held, so an interrupt either sees the file as live or sees
 * no file at all. The slot is released once no file of ours stands under that name: after a failed
 * create, a removal, or commit's rename. A moved-from object's slot pointer is null, so its
 * destructor does nothing.
 */
#include "intake/temporary_file.hpp"

#include <random>
#include <string>

#include "common/failure.hpp"
#include "intake/temporary_registry.hpp"

namespace clipcorpus {

namespace {

// How many name collisions are tolerated before giving up.
constexpr int most_attempts = 100;

std::string random_temporary_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the terminating NUL: 36 characters, indices 0 to 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string name = ".clipcorpus-";
  for (int i = 0; i < 8; ++i) name += letters[pick(generator)];
  return name + ".part";
}

}  // namespace

temporary_file::temporary_file(std::filesystem::path target) : target_(std::move(target)) {
  const std::filesystem::path folder = target_.parent_path();
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    // Everything that allocates comes first: the creation itself is a
    // change of the slot, which may hold no allocation.
    std::filesystem::path candidate = folder / random_temporary_name();
    auto file = std::make_unique<platform::output_file>(candidate, "a temporary file for",
                                                        platform::output_file::not_created{});
    // Reserving allocates, so it must come before interrupts are held.
    temporary_slot& slot = reserve_temporary_slot(platform::utf8_of(candidate));
    std::error_code error;
    {
      const platform::interrupts_held held;
      begin_temporary_change(slot);
      error = file->create_new();
      end_temporary_change(slot, !error);
    }
    if (error) {
      release_temporary_slot(slot);
      // Only a name already taken leads to another attempt; any other error fails.
      if (platform::output_file::exists_error(error)) continue;
      fail("cannot create a temporary file for " + quoted(target_), error);
    }
    temporary_ = std::move(candidate);
    file_ = std::move(file);
    slot_ = &slot;
    return;
  }
  fail("cannot create a temporary file for " + quoted(target_) + ": too many names taken");
}

temporary_file::temporary_file(temporary_file&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      slot_(other.slot_) {
  other.slot_ = nullptr;
}

temporary_file::~temporary_file() {
  if (slot_ == nullptr) return;
  // The file is closed before it is removed.
  file_.reset();
  bool removed = false;
  {
    const platform::interrupts_held held;
    begin_temporary_change(*slot_);
    removed = platform::remove_file(temporary_);
    // A removal that failed leaves the slot live.
    end_temporary_change(*slot_, !removed);
  }
  // A file that would not go stays registered: an interrupt tries again.
  if (removed) release_temporary_slot(*slot_);
}

void temporary_file::close() {
  file_->close();
  file_.reset();
}

void temporary_file::commit() {
  if (file_) close();
  std::error_code error;
  {
    const platform::interrupts_held held;
    begin_temporary_change(*slot_);
    error = platform::try_replace_file(temporary_, target_);
    // A failed rename leaves the temporary in place, so the slot stays live for the interrupt to
    // remove.
    end_temporary_change(*slot_, static_cast<bool>(error));
  }
  if (error)
    throw std::system_error(error, "cannot rename " + quoted(temporary_) + " to " + quoted(target_));
  release_temporary_slot(*slot_);
  // Null, so the destructor leaves the renamed file alone.
  slot_ = nullptr;
}

}  // namespace clipcorpus
