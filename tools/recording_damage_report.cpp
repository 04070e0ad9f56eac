// Measures the container rules on real recordings: each is decoded, written
// as a clean WAV file, damaged every way tools/recording_damage.hpp knows,
// and each damaged copy's target is compared with the clean file's.
// Usage: recording_damage_report [--extra-encodings] [--threads N] [--worst N] FOLDER|FILE...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.hpp"
#include "tools/recording_damage.hpp"
#include "tools/sample_audio.hpp"

namespace {

using namespace clipcorpus::samples;

// Counts for one damage kind across all clean files. frames_lost and frames_gained hold positive
// magnitudes, and worst gets one entry for each verdict that is not identical.
struct tally {
  // Each verdict raises exactly one of these five counters.
  int identical = 0, lost = 0, gained = 0, differs = 0, refused = 0;
  std::int64_t frames_lost = 0, frames_gained = 0;
  struct worst_case {
    // Ranking key for the worst-case list: the absolute frame difference, or INT64_MAX for a
    // refusal.
    std::int64_t size;
    std::string text;
  };
  std::vector<worst_case> worst;
};

int usage() {
  std::fprintf(stderr,
               "usage: recording_damage_report [--extra-encodings] [--threads N] [--worst N] "
               "FOLDER|FILE...\n"
               "  folders are searched for .wav, .flac, .oga and .ogg files\n"
               "  --extra-encodings  judge each recording also as 8-bit, u-law, A-law, 24-bit, float\n");
  // Status 2 marks bad arguments, apart from the status 1 for finding no recordings.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool extra = false;
  // hardware_concurrency may report 0, so at least one thread is kept.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t worst_count = 3;
  std::vector<std::filesystem::path> roots;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--extra-encodings") {
      extra = true;
    } else if ((argument == "--threads" || argument == "--worst") && i + 1 < argc) {
      // strtol reads a leading number: "4x" gives 4 and "x" gives 0, which the check below turns
      // into usage.
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (value < 1) return usage();
      if (argument == "--threads")
        threads = static_cast<unsigned>(value);
      else
        worst_count = static_cast<std::size_t>(value);
    } else if (!argument.empty() && argument[0] == '-') {
      return usage();
    } else {
      roots.emplace_back(argument);
    }
  }
  if (roots.empty()) return usage();
  const std::vector<std::filesystem::path> paths =
      find_recordings(roots, {".wav", ".flac", ".oga", ".ogg"});
  if (paths.empty()) {
    std::fprintf(stderr, "recording_damage_report: no recordings found\n");
    return 1;
  }
  // The index argument is unused. The recording's own encoding comes first, and extra encodings
  // equal to it are not added twice.
  const auto choose = [extra](std::size_t, int format) {
    std::vector<int> encodings{own_encoding(format)};
    if (extra)
      for (const int encoding : extra_encodings())
        if (encoding != encodings.front()) encodings.push_back(encoding);
    return encodings;
  };
  const std::vector<recording_verdicts> judged = judge_recordings(paths, choose, threads);

  // Indexing with [] creates a zero tally, so every damage kind gets a table row even without
  // verdicts.
  std::map<damage, tally> tallies;
  std::map<std::string, int> clean_files;
  int failures = 0;
  for (const recording_verdicts& one : judged) {
    const std::string where = clipcorpus::platform::utf8_of(one.path);
    if (!one.failure.empty()) {
      std::printf("not judged: %s: %s\n", where.c_str(), one.failure.c_str());
      ++failures;
      continue;
    }
    const std::string encoding = encoding_name(one.encoding);
    ++clean_files[encoding];
    // Verdict k is counted under all_damages()[k], so verdicts must be in the order all_damages()
    // gives.
    for (std::size_t k = 0; k < one.verdicts.size(); ++k) {
      const verdict& result = one.verdicts[k];
      tally& counts = tallies[all_damages()[k]];
      if (result.refused) {
        ++counts.refused;
      } else if (result.identical) {
        ++counts.identical;
        // Identical results count but never enter the worst-case list.
        continue;
      } else if (result.frames < 0) {
        ++counts.lost;
        // frames is negative here, so subtracting adds the loss: -120 adds 120.
        counts.frames_lost -= result.frames;
      } else if (result.frames > 0) {
        ++counts.gained;
        counts.frames_gained += result.frames;
      } else {
        // Same frame count but other samples; these rank last among worst cases, with size 0.
        ++counts.differs;
      }
      // INT64_MAX puts refusals ahead of any frame difference when ranking.
      const std::int64_t size = result.refused ? INT64_MAX : std::abs(result.frames);
      counts.worst.push_back({size, where + " " + encoding + " (" + std::to_string(one.frames) +
                                        " frames at " + std::to_string(one.rate) +
                                        " Hz): " + describe(result)});
    }
  }

  int total_files = 0;
  std::string encodings;
  for (const auto& [name, count] : clean_files) {
    total_files += count;
    // clean_files is a std::map, so the names print in sorted order, like "pcm16 3, u8 2".
    encodings += (encodings.empty() ? "" : ", ") + name + " " + std::to_string(count);
  }
  // total_files counts clean files judged; paths.size() counts input recordings.
  std::printf("%zu recordings, %d clean files (%s), %d not judged\n\n", paths.size(), total_files,
              encodings.c_str(), failures);
  std::printf("clean files whose damaged copy converts to the same target (identical), to fewer\n"
              "or more target frames (lose, gain), to as many but other samples (differ), or fails (refused)\n\n");
  std::printf("%-30s %9s %6s %6s %7s %7s %12s %12s\n", "damage", "identical", "lose", "gain",
              "differ", "refused", "frames lost", "frames gained");
  for (const damage kind : all_damages()) {
    const tally& counts = tallies[kind];
    std::printf("%-30s %9d %6d %6d %7d %7d %12lld %12lld\n", std::string(damage_name(kind)).c_str(),
                counts.identical, counts.lost, counts.gained, counts.differs, counts.refused,
                static_cast<long long>(counts.frames_lost),
                static_cast<long long>(counts.frames_gained));
  }
  std::printf("\nworst cases (target frames are at 22050 Hz):\n");
  for (const damage kind : all_damages()) {
    tally& counts = tallies[kind];
    if (counts.worst.empty()) continue;
    // Sorted largest first; stable_sort keeps equal sizes in the order judged gave them.
    std::stable_sort(counts.worst.begin(), counts.worst.end(),
                     [](const auto& a, const auto& b) { return a.size > b.size; });
    std::printf("%s:\n", std::string(damage_name(kind)).c_str());
    // At most worst_count cases per kind, 3 by default.
    for (std::size_t i = 0; i < std::min(worst_count, counts.worst.size()); ++i)
      std::printf("  %s\n", counts.worst[i].text.c_str());
  }
  return 0;
}
