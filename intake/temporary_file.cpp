#include "intake/temporary_file.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/host.hpp"

namespace clipcorpus {

namespace {

constexpr int most_attempts = 100;

std::string random_temporary_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string name = ".clipcorpus-";
  for (int i = 0; i < 8; ++i) name += letters[pick(generator)];
  return name + ".part";
}

// The names of the uncommitted temporaries, where the interrupt handler
// finds them. The handler runs on a thread of its own and holds the lock
// until the process ends, so no temporary is created, renamed or removed
// once it has begun. Never destroyed: an interrupt may come during exit.
struct temporary_registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> names;
};

temporary_registry& registry() {
  static temporary_registry& instance = *new temporary_registry;
  return instance;
}

int add_name(const std::filesystem::path& path) {
  const std::string text = platform::utf8_of(path);
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  auto& names = registry().names;
  for (std::size_t slot = 0; slot < names.size(); ++slot) {
    if (!names[slot]) {
      names[slot] = std::move(copy);
      return static_cast<int>(slot);
    }
  }
  names.push_back(std::move(copy));
  return static_cast<int>(names.size() - 1);
}

void drop_name(int slot) { registry().names[static_cast<std::size_t>(slot)].reset(); }

void on_interrupt(int signal_number) {
  temporary_registry& shared = registry();
  shared.mutex.lock();  // held until the process ends
  for (const auto& name : shared.names)
    if (name) platform::interrupt_remove_file(name.get());
  const char* const signal = platform::signal_name(signal_number);
  static constexpr char prefix[] = "clipcorpus: interrupted by ";
  platform::interrupt_write_error(prefix, sizeof prefix - 1);
  platform::interrupt_write_error(signal, std::strlen(signal));
  platform::interrupt_write_error(this_host.line_terminator.data(), this_host.line_terminator.size());
  platform::interrupt_exit(128 + signal_number);
}

}  // namespace

void remove_temporaries_on_interrupt() {
  registry();  // made now, not by the handler
  platform::on_interrupt(on_interrupt);
}

temporary_file::temporary_file(std::filesystem::path target) : target_(std::move(target)) {
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    std::filesystem::path candidate = target_.parent_path() / random_temporary_name();
    const std::lock_guard lock(registry().mutex);
    try {
      file_ = std::make_unique<platform::output_file>(candidate, "a temporary file for");
    } catch (const std::system_error& error) {
      if (platform::output_file::exists_error(error)) continue;
      fail("cannot create a temporary file for " + quoted(target_) + ": " +
           error.code().message());
    }
    temporary_ = std::move(candidate);
    slot_ = add_name(temporary_);
    return;
  }
  fail("cannot create a temporary file for " + quoted(target_) + ": too many names taken");
}

temporary_file::temporary_file(temporary_file&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      slot_(other.slot_) {
  other.slot_ = -1;
}

temporary_file::~temporary_file() {
  if (slot_ < 0) return;
  file_.reset();
  const std::lock_guard lock(registry().mutex);
  platform::remove_file(temporary_);
  drop_name(slot_);
}

void temporary_file::close() {
  file_->close();
  file_.reset();
}

void temporary_file::commit() {
  if (file_) close();
  const std::lock_guard lock(registry().mutex);
  platform::replace_file(temporary_, target_);
  drop_name(slot_);
  slot_ = -1;
}

}  // namespace clipcorpus
