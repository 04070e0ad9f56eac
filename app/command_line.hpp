#pragma once
/// The command line: one user identifier, -h / --help or --version. A
/// mistake on it is a value the caller reports, not an exception.

#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"

namespace clipcorpus {

/// What the command line asks for.
enum class command_action {
  run,           ///< convert the clips of `user_uuid`
  show_help,     ///< print the usage text on standard output
  show_version,  ///< print the version line on standard output
  refuse,        ///< a mistake: report `refusal` and exit with the usage status
};

struct command_line {
  command_action action = command_action::refuse;
  std::string user_uuid;  ///< set for command_action::run
  std::string refusal;    ///< set for command_action::refuse, one line without "clipcorpus: "
};

/// The usage text that --help prints.
std::string_view usage_text();

/// What standard error shows for a refusal: GNU style, the message and a
/// pointer to --help, two lines.
std::string refusal_text(std::string_view refusal);

/// Reads the arguments (as UTF-8) after the program name; arguments after the first are
/// ignored. A missing argument, an unknown option or an identifier that is
/// not one plain folder name gives command_action::refuse.
command_line parse_command_line(const std::vector<std::string>& arguments,
                                const host_rules& host = this_host);

}  // namespace clipcorpus
