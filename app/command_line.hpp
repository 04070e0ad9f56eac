#pragma once
/// The command line: one user identifier, or -h / --help.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"

namespace clipcorpus {

struct command_line {
  bool show_help = false;
  std::string user_uuid;
  std::string refusal;  ///< why the command line is refused; empty when it is not
};

/// The usage text that --help prints.
std::string_view usage_text();

/// Reads the arguments after the program name; arguments after the first are
/// ignored. Refuses a missing argument, an unknown option or an identifier
/// that is not one plain folder name.
command_line parse_command_line(const std::vector<std::string>& arguments,
                                const host_rules& host = this_host);

}  // namespace clipcorpus
