#pragma once
/// Shuffle, 95/5 split and the four list files of the corpus.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/host.hpp"
#include "common/types.hpp"

namespace clipcorpus {

/// The number of training items among n: floor(95 * n / 100).
std::size_t split_count(std::size_t n);

/// The clip's name without its last four code points.
std::string_view stem_of(std::string_view original_wav_filename);

/// Puts the items into a uniformly random order.
void shuffle_audio_data(audio_data& items);

/// Writes a training or validation list: "filelists/wavs/<name>|<text>" lines.
void write_filelist(const std::filesystem::path& path, std::span<const audio_item> items,
                    const host_rules& host = this_host);

/// Writes metadata.csv: "<stem>|<text>" lines.
void write_metadata_csv(const std::filesystem::path& path, std::span<const audio_item> items,
                        const host_rules& host = this_host);

/// Shuffles `items`, splits them and writes the four list files into
/// `ljs_path`, each announced by its progress line.
void write_corpus_lists(const std::filesystem::path& ljs_path, audio_data& items);

}  // namespace clipcorpus
