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

// Whether the report ends with the left-in-place line.
std::atomic<bool> output_left{false};
std::string left_line;  // set before the first folder, read only after

// The interrupt's messages, made before any interrupt can come: the handler
// may not allocate. The numbers are those of both hosts' seams. `bytes`
// holds the interrupt's line, then the left-in-place line.
struct interrupt_message {
  int signal_number = 0;
  char bytes[256] = {};
  std::size_t line_size = 0;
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
  const bool left = output_left.load();
  for (const interrupt_message& message : messages)
    if (message.signal_number == signal_number)
      platform::interrupt_write_error(message.bytes, left ? message.size : message.line_size);
  platform::end_by_interrupt(signal_number);
}

}  // namespace

std::string error_line(std::string_view message) {
  std::string line = "clipcorpus: ";
  line += message;
  line += '\n';
  return line;
}

std::string left_in_place_line(const std::filesystem::path& folder, const host_rules& host) {
  const std::string name = native_path_form(folder, host);
  return error_line(name + " was left as it is; remove it (" + std::string(host.remove_folder_command) +
                    " " + name + ") before the next run");
}

void handle_interrupts(const std::filesystem::path& output_folder) {
  left_line = left_in_place_line(output_folder);
  for (std::size_t i = 0; i < std::size(interrupt_numbers); ++i) {
    const int number = interrupt_numbers[i];
    const std::string line = error_line(std::string("interrupted by ") + platform::signal_name(number));
    const std::string both = line + left_line;
    interrupt_message& message = messages[i];
    message.size = std::min(both.size(), sizeof message.bytes);
    message.line_size = std::min(line.size(), message.size);
    std::memcpy(message.bytes, both.data(), message.size);
    message.signal_number = number;
  }
  platform::on_interrupt(on_interrupt_signal);
}

void output_folder_made() noexcept { output_left.store(true); }

void output_folder_not_made() noexcept { output_left.store(false); }

std::string failure_report(std::string_view message) {
  std::string report = error_line(message);
  if (output_left.load()) report += left_line;
  return report;
}

void ignore_interrupts_from_now() noexcept {
  int expected = running;
  if (run_state.compare_exchange_strong(expected, settled) || expected == settled) return;
  platform::wait_for_the_end();
}

}  // namespace clipcorpus
