// A small program for the Windows tests of the seam's process-wide calls:
//   platform_probe arguments <any...>   prints each argument on a line
//   platform_probe lines                prints text with LF and CR LF lines
// A failure prints "platform_probe: <message>" on standard error, status 1.

#include <exception>
#include <string>

#include "common/platform.hpp"

int main(int argc, char** argv) {
  using namespace clipcorpus;
  try {
    platform::set_up_standard_streams();
    const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
    const std::string mode = arguments.size() > 1 ? arguments[1] : "";
    if (mode == "arguments") {
      for (std::size_t i = 2; i < arguments.size(); ++i)
        platform::write_standard_output("[" + arguments[i] + "]\n");
    } else if (mode == "lines") {
      platform::write_standard_output("one\ntwo\r\n\nthree\n");
    } else {
      platform::write_standard_error("platform_probe: unknown mode\n");
      return 2;
    }
  } catch (const std::exception& error) {
    platform::write_standard_error(std::string("platform_probe: ") + error.what() + "\n");
    return 1;
  }
  return 0;
}
