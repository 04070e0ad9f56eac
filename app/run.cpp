#include "app/run.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/folders.hpp"
#include "app/process.hpp"
#include "app/version.hpp"
#include "common/failure.hpp"
#include "common/host.hpp"
#include "common/output.hpp"
#include "common/types.hpp"
#include "corpus/corpus_lists.hpp"
#include "intake/conversion_queue.hpp"
#include "intake/recording_list.hpp"

namespace clipcorpus {

namespace {

// Reads the metadata file and converts every accepted clip, on as many
// workers as the process has CPUs, in an order that looks sequential.
audio_data convert_listed_clips(const run_paths& paths, const std::string& user_uuid) {
  audio_data items;
  conversion_queue conversions(
      usable_cpu_count(),
      [](const std::filesystem::path& source) {
        print_progress_line("Converting " + native_path_form(source) + "...");
      },
      items);
  try {
    read_recording_list(metadata_file_path(paths, user_uuid), paths.audio_path,
                        [&](audio_item item) {
                          auto source = paths.audio_path / item.original_wav_filename;
                          auto target = paths.wav_path / item.original_wav_filename;
                          conversions.submit(std::move(item), std::move(source),
                                             std::move(target));
                        });
  } catch (const run_failure&) {
    // A fault of the metadata file further down ends the run only once the
    // clips of the lines before it are in place.
    if (!conversions.failed()) conversions.finish();
    throw;
  }
  conversions.finish();
  return items;
}

// Help and version: the whole text, then the same check as progress lines.
void print_text(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    fail("cannot write to standard output");
  finish_standard_output();
}

int run_checked(int argc, char** argv) {
  guard_standard_streams();
  const command_line arguments = parse_command_line(argc, argv);
  switch (arguments.action) {
    case command_action::refuse:
      std::fputs(refusal_text(arguments.refusal).c_str(), stderr);
      return usage_status;
    case command_action::show_help:
      print_text(usage_text());
      return 0;
    case command_action::show_version:
      print_text(version_line() + "\n");
      return 0;
    case command_action::run:
      break;
  }
  const std::string& user_uuid = arguments.user_uuid;
  const run_paths paths = make_run_paths(user_uuid);

  create_new_folder(paths.ljs_path);
  create_new_folder(paths.wav_path);
  print_progress_line("audio_path: " + native_path_form(paths.audio_path));
  print_progress_line("ljs_path: " + native_path_form(paths.ljs_path));

  audio_data items = convert_listed_clips(paths, user_uuid);

  write_corpus_lists(paths.ljs_path, items);
  finish_standard_output();
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  try {
    return run_checked(argc, argv);
  } catch (const run_failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "clipcorpus: %s\n", failure.what());
    return failure.status;
  } catch (const std::exception& error) {
    // Out of memory and the like: still one line and a failure status,
    // not an abort.
    std::fflush(stdout);
    std::fprintf(stderr, "clipcorpus: %s\n", error.what());
    return failure_status;
  }
}

}  // namespace clipcorpus
