/*
 * Shuffles the accepted items and writes the corpus's four list files into one folder.
 * write_corpus_lists turns running out of memory into a failure that names the folder. write_lists
 * shuffles and writes the first split_count items to the training list and the rest to the
 * validation list. It then writes a test list with no lines and metadata.csv over all items in the
 * shuffled order.
 */
#include "corpus/corpus_lists.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <random>
#include <string>

#include "common/failure.hpp"
#include "common/output.hpp"
#include "common/utf8.hpp"

namespace clipcorpus {

std::size_t split_count(std::size_t n) {
  // Split so that 95 * n cannot overflow.
  return n / 100 * 95 + n % 100 * 95 / 100;
}

std::string_view stem_of(std::string_view original_wav_filename) {
  // For "clip01.wav" this gives "clip01".
  return drop_last_code_points(original_wav_filename, 4);
}

void shuffle_audio_data(audio_data& items) {
  // A full-state seed: a single 32-bit seed would reach only 2^32 of the n!
  // orders, while 19937 bits of state reach every order of up to 2080 items.
  std::random_device device;
  std::array<std::random_device::result_type, std::mt19937::state_size> seed_words;
  // Every state word of the generator comes from random_device.
  std::generate(seed_words.begin(), seed_words.end(), std::ref(device));
  std::seed_seq seed(seed_words.begin(), seed_words.end());
  std::mt19937 generator(seed);
  std::shuffle(items.begin(), items.end(), generator);
}

static void write_lists(const std::filesystem::path& ljs_path, audio_data& items);

void write_filelist(const std::filesystem::path& path, std::span<const audio_item> items,
                    const host_rules& host) {
  text_file file(path, host);
  // Training and validation lines name each clip under filelists/wavs, the run's wav folder.
  const std::string prefix = "filelists/wavs/";
  for (const audio_item& item : items)
    file.write_line(prefix + item.original_wav_filename, "|", item.text);
  file.close();
}

void write_metadata_csv(const std::filesystem::path& path, std::span<const audio_item> items,
                        const host_rules& host) {
  text_file file(path, host);
  for (const audio_item& item : items)
    file.write_line(stem_of(item.original_wav_filename), "|", item.text);
  file.close();
}

void write_corpus_lists(const std::filesystem::path& ljs_path, audio_data& items) {
  try {
    write_lists(ljs_path, items);
  } catch (const std::bad_alloc&) {
    fail("cannot write the corpus lists in " + quoted(ljs_path) + ": out of memory");
  }
}

static void write_lists(const std::filesystem::path& ljs_path, audio_data& items) {
  shuffle_audio_data(items);
  // For 10 items, 9 go to training and 1 to validation; the shuffled order also carries into
  // metadata.csv.
  const std::size_t splitter = split_count(items.size());
  const std::span<const audio_item> all(items);

  print_progress_line("Generating ljs_audio_text_train_filelist.txt...");
  write_filelist(ljs_path / "ljs_audio_text_train_filelist.txt", all.first(splitter));

  print_progress_line("Generating ljs_audio_text_val_filelist.txt...");
  write_filelist(ljs_path / "ljs_audio_text_val_filelist.txt", all.subspan(splitter));

  print_progress_line("Generating ljs_audio_text_test_filelist.txt...");
  text_file(ljs_path / "ljs_audio_text_test_filelist.txt").close();

  print_progress_line("Generating metadata.csv...");
  write_metadata_csv(ljs_path / "metadata.csv", all);
}

}  // namespace clipcorpus
