#include "app/command_line.hpp"

#include "common/failure.hpp"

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

command_line parse_command_line(int argc, char** argv, const host_rules& host) {
  if (argc < 2) fail("missing user id", usage_status);
  const std::string_view first = argv[1];
  if (first == "-h" || first == "--help") return command_line{true, {}};
  if (!first.empty() && first[0] == '-')
    fail("unknown option '" + std::string(first) + "'", usage_status);
  if (!is_bare_file_name(first, host))
    fail("invalid user id '" + std::string(first) +
             "': it must be a single folder name inside audio_files",
         usage_status);
  return command_line{false, std::string(first)};
}

}  // namespace clipcorpus
