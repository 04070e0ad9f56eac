/*
 * Turns the program's arguments into a command_line value that the caller acts on, and builds the
 * help and refusal texts it prints. Refusals come back as plain messages, not exceptions;
 * refusal_text gives one error_line's "clipcorpus: " prefix and adds a pointer to --help.
 */
#include "app/command_line.hpp"

#include "app/run_end.hpp"

namespace clipcorpus {

std::string_view usage_text() {
  return "usage: clipcorpus <user id>\n"
         "\n"
         "Turns one user's recorded clips into a text-to-speech training corpus.\n"
         "Run it in the folder that holds audio_files/. It reads\n"
         "audio_files/<user id>/<user id>-metadata.txt, whose lines are\n"
         "<clip file name>|<transcript>, and the clips it names, and creates\n"
         "filelists/ with every clip as mono 16-bit WAV at 22050 frames per second\n"
         "in filelists/wavs/, the training, validation and test lists and\n"
         "metadata.csv. filelists/ must not exist yet.\n"
         "\n"
         "  -h, --help  show this text and exit\n"
         "  --version   show the version of clipcorpus and of the libraries it\n"
         "              runs with, and exit\n";
}

std::string refusal_text(std::string_view refusal) {
  return error_line(refusal) + "Try 'clipcorpus --help' for more information.\n";
}

command_line parse_command_line(const std::vector<std::string>& arguments,
                                const host_rules& host) {
  command_line parsed;
  // arguments[0] is the program name, so fewer than two means no user id; action keeps its refuse
  // default.
  if (arguments.size() < 2) {
    parsed.refusal = "missing user id";
    return parsed;
  }
  // Only the first argument counts: with "u1 --help" the run converts u1.
  const std::string_view first = arguments[1];
  if (first == "-h" || first == "--help") {
    parsed.action = command_action::show_help;
  } else if (first == "--version") {
    parsed.action = command_action::show_version;
  } else if (!first.empty() && first[0] == '-') {
    parsed.refusal = "unknown option '" + std::string(first) + "'";
  } else if (!is_bare_file_name(first, host)) {
    parsed.refusal = "invalid user id '" + std::string(first) +
                     "': it must be a single folder name inside audio_files";
  } else {
    parsed.action = command_action::run;
    parsed.user_uuid = first;
  }
  return parsed;
}

}  // namespace clipcorpus
