#include "app/run_end.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/platform.hpp"
#include "intake/temporary_registry.hpp"

namespace clipcorpus {

namespace {

// What the run is doing: running, settled, or ending for the interrupt
// whose number it holds.
constexpr int running = 0;
constexpr int settled = -1;
std::atomic<int> run_state{running};

// The interrupt's messages, made before any interrupt can come: the handler
// may not allocate. The numbers are those of both hosts' seams.
struct interrupt_message {
  int signal_number = 0;
  char bytes[64] = {};
  std::size_t size = 0;
};
constexpr int interrupt_numbers[] = {1, 2, 15};  // SIGHUP, SIGINT, SIGTERM
interrupt_message messages[std::size(interrupt_numbers)];

void on_interrupt_signal(int signal_number) noexcept {
  int expected = running;
  if (!run_state.compare_exchange_strong(expected, signal_number)) {
    if (expected == settled) return;
    platform::wait_for_the_end();  // the first interrupt ends the process
  }
  remove_temporaries_signal_safe();
  for (const interrupt_message& message : messages)
    if (message.signal_number == signal_number) platform::interrupt_write_error(message.bytes, message.size);
  platform::end_by_interrupt(signal_number);
}

}  // namespace

std::string error_line(std::string_view message) {
  std::string line = "clipcorpus: ";
  line += message;
  line += '\n';
  return line;
}

void handle_interrupts() {
  for (std::size_t i = 0; i < std::size(interrupt_numbers); ++i) {
    const int number = interrupt_numbers[i];
    const std::string line = error_line(std::string("interrupted by ") + platform::signal_name(number));
    interrupt_message& message = messages[i];
    message.size = std::min(line.size(), sizeof message.bytes);
    std::memcpy(message.bytes, line.data(), message.size);
    message.signal_number = number;
  }
  platform::on_interrupt(on_interrupt_signal);
}

void ignore_interrupts_from_now() noexcept {
  int expected = running;
  if (run_state.compare_exchange_strong(expected, settled) || expected == settled) return;
  platform::wait_for_the_end();
}

}  // namespace clipcorpus
