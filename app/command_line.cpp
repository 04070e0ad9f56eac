#include "app/command_line.hpp"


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
         "  -h, --help  show this text and exit\n";
}

command_line parse_command_line(const std::vector<std::string>& arguments,
                                const host_rules& host) {
  if (arguments.size() < 2) return command_line{false, {}, "missing user id"};
  const std::string& first = arguments[1];
  if (first == "-h" || first == "--help") return command_line{true, {}, {}};
  if (!first.empty() && first[0] == '-')
    return command_line{false, {}, "unknown option '" + first + "'"};
  if (!is_bare_file_name(first, host))
    return command_line{false, {},
                        "invalid user id '" + first +
                            "': it must be a single folder name inside audio_files"};
  return command_line{false, first, {}};
}

}  // namespace clipcorpus
