#include "app/run.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.hpp"
#include "app/cpu_quota.hpp"
#include "app/run_end.hpp"
#include "app/version.hpp"
#include "common/failure.hpp"
#include "common/flush_ahead.hpp"
#include "common/output.hpp"
#include "common/platform.hpp"
#include "common/types.hpp"
#include "corpus/corpus_lists.hpp"
#include "intake/clip_conversion.hpp"
#include "intake/conversion_queue.hpp"
#include "intake/recording_list.hpp"

namespace clipcorpus {

namespace {

// The one report of a failed run; the status stands before it is written.
void report(const std::string& message) {
  ignore_interrupts_from_now();
  platform::write_standard_error(failure_report(message));
}

// Flushes that wait together share the disk's waits.
constexpr unsigned flush_threads = 4;

// What a worker may take at most: its stack, its blocks, the resampler's
// filters and buffers, the libraries' own, with room to spare.
constexpr std::uint64_t address_space_per_worker = 16 << 20;

// The CPUs the run may use: those it may run on, fewer under a CPU quota,
// and only as many as an address-space limit leaves room for besides the
// run's own thread. Under a tight limit the run converts one clip at a
// time, as on one CPU, so that no library runs out of memory where it
// cannot say so.
unsigned usable_cpus() {
  unsigned cpus = platform::usable_cpu_count();
  if (const std::optional<unsigned> quota = cpu_quota_limit()) cpus = std::min(cpus, *quota);
  if (const std::optional<std::uint64_t> left = platform::address_space_left()) {
    // One share is the run's own thread's.
    const std::uint64_t shares = *left / address_space_per_worker;
    const std::uint64_t room = shares > 0 ? shares - 1 : 0;
    cpus = static_cast<unsigned>(std::min<std::uint64_t>(cpus, room));
  }
  return std::max(cpus, 1u);
}

// Reads the metadata file and converts every accepted clip, on as many
// threads as the process has CPUs, in an order that looks sequential.
audio_data convert_listed_clips(const run_paths& paths, const std::string& user_uuid,
                                flush_ahead& flushing) {
  audio_data items;
  // Each clip in place is flushed while the next ones are converted.
  std::size_t handed_over = 0;
  const auto flush_clips_in_place = [&] {
    for (; handed_over < items.size(); ++handed_over)
      flushing.flush_later(paths.wav_path / platform::path_from_utf8(items[handed_over].original_wav_filename));
  };
  // On one CPU the run's own thread converts every clip. On several, a
  // worker per CPU converts them; the run's thread mostly waits, converting
  // only the oldest clip when no worker has taken it.
  const unsigned cpus = usable_cpus();
  conversion_queue conversions(
      cpus > 1 ? cpus : 0, convert_clip_to_temporary,
      [&](const std::filesystem::path& source) {
        flush_clips_in_place();
        print_progress_line("Converting " + native_path_form(source) + "...");
      },
      items);
  try {
    read_recording_list(metadata_file_path(paths, user_uuid), paths.audio_path,
                        [&](audio_item item) {
                          auto source = paths.audio_path / platform::path_from_utf8(item.original_wav_filename);
                          auto target = paths.wav_path / platform::path_from_utf8(item.original_wav_filename);
                          conversions.submit(std::move(item), std::move(source),
                                             std::move(target));
                        });
  } catch (...) {
    // A fault further down the metadata file ends the run only once the
    // clips of the lines before it are in place; a failure among those
    // comes first, as it would one clip at a time.
    conversions.finish();
    throw;
  }
  conversions.finish();
  flush_clips_in_place();
  return items;
}

// filelists is there mostly because of an earlier run, finished or stopped
// after it made the folders: say what to do.
void create_output_folder(const std::filesystem::path& folder) {
  // Marked before it is made: an interrupt just after the folder is made
  // must say it stays.
  output_folder_made();
  try {
    platform::create_new_folder(folder);
  } catch (const std::system_error& error) {
    output_folder_not_made();
    if (error.code() != std::errc::file_exists) throw;
    fail(std::string(error.what()) + " (an earlier run's corpus or folders are there: move or remove " +
         quoted(folder) + " first)");
  } catch (...) {
    output_folder_not_made();
    throw;
  }
}

// Status 0 says the corpus is on disk: every clip, list and name, and no
// more than what the run wrote. Every file in filelists is the run's own.
void flush_corpus(const run_paths& paths, flush_ahead& flushing) {
  std::vector<std::filesystem::path> lists;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(paths.ljs_path, error), end; !error && entry != end;
       entry.increment(error))
    if (entry->is_regular_file(error)) lists.push_back(entry->path());
  if (error) fail("cannot flush folder " + quoted(paths.ljs_path), error);
  const std::filesystem::path working_folder =
      paths.ljs_path.has_parent_path() ? paths.ljs_path.parent_path() : std::filesystem::path(".");
  flushing.finish(lists, {paths.wav_path, paths.ljs_path, working_folder});
}

int run_checked(const std::vector<std::string>& arguments) {
  const command_line parsed = parse_command_line(arguments);
  switch (parsed.action) {
    case command_action::refuse:
      platform::write_standard_error(refusal_text(parsed.refusal));
      return usage_status;
    case command_action::show_help:
      platform::write_standard_output(usage_text());
      return 0;
    case command_action::show_version:
      platform::write_standard_output(version_line() + "\n");
      return 0;
    case command_action::run:
      break;
  }
  const std::string& user_uuid = parsed.user_uuid;
  const run_paths paths = make_run_paths(user_uuid);

  // Before the first folder: an interrupt from here on says so.
  handle_interrupts(paths.ljs_path);
  create_output_folder(paths.ljs_path);
  platform::create_new_folder(paths.wav_path);
  print_progress_line("audio_path: " + native_path_form(paths.audio_path));
  print_progress_line("ljs_path: " + native_path_form(paths.ljs_path));

  // The disk's waits for the clips written overlap the conversion of the
  // next; the flushes need a file open each.
  flush_ahead flushing(platform::flush_file, platform::flush_folder,
                       platform::may_open_more_files(flush_threads) ? flush_threads : 0);
  audio_data items = convert_listed_clips(paths, user_uuid, flushing);

  write_corpus_lists(paths.ljs_path, items);
  flush_corpus(paths, flushing);
  ignore_interrupts_from_now();
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  try {
    platform::set_up_standard_streams();
    return run_checked(platform::utf8_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& error) {
    report(error.what());
  }
  return failure_status;
}

}  // namespace clipcorpus
