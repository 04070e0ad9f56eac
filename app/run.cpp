#include "app/run.hpp"

#include <cstdio>
#include <string>

#include "app/command_line.hpp"
#include "app/folders.hpp"
#include "common/failure.hpp"
#include "common/host.hpp"
#include "common/output.hpp"
#include "common/types.hpp"
#include "corpus/corpus_lists.hpp"
#include "intake/clip_conversion.hpp"
#include "intake/recording_list.hpp"

namespace clipcorpus {

namespace {

int run_checked(int argc, char** argv) {
  guard_standard_streams();
  const command_line arguments = parse_command_line(argc, argv);
  if (arguments.show_help) {
    const std::string_view usage = usage_text();
    if (std::fwrite(usage.data(), 1, usage.size(), stdout) != usage.size())
      fail("cannot write to standard output");
    finish_standard_output();
    return 0;
  }
  const std::string& user_uuid = arguments.user_uuid;
  const run_paths paths = make_run_paths(user_uuid);

  create_new_folder(paths.ljs_path);
  create_new_folder(paths.wav_path);
  print_progress_line("audio_path: " + native_path_form(paths.audio_path));
  print_progress_line("ljs_path: " + native_path_form(paths.ljs_path));

  audio_data items;
  read_recording_list(metadata_file_path(paths, user_uuid), paths.audio_path,
                      [&](audio_item item) {
                        const auto source = paths.audio_path / item.original_wav_filename;
                        print_progress_line("Converting " + native_path_form(source) + "...");
                        convert_clip(source, paths.wav_path / item.original_wav_filename);
                        items.push_back(std::move(item));
                      });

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
    if (failure.status == usage_status) std::fputs(usage_text().data(), stderr);
    return failure.status;
  }
}

}  // namespace clipcorpus
