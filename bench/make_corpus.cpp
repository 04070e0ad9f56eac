// Writes the benchmark's corpus: audio_files/<user id>/ with N speech-like
// clips of mixed frame rates, channel counts and encodings, names and texts
// with non-ASCII letters, and the metadata file. The same arguments always
// give the same bytes.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/sample_audio.hpp"

namespace fs = std::filesystem;
using namespace clipcorpus::samples;

namespace {

struct planned_clip {
  std::string name;
  std::string text;
  clip_recipe layout;
  std::uint32_t seed = 0;
};

// Words that put two-byte, three-byte and combining-free letters of several
// scripts into names and texts.
constexpr std::string_view name_words[] = {"café", "naïve", "grüße", "øre", "ñandú", "żółw",
                                           "ελλάδα", "привет", "日本", "smörgås", "çà", "ışık"};
constexpr std::string_view text_words[] = {
    "Ünïcödé text", "Grüß Gott, schöne Grüße", "Où est la gare ?", "Спасибо за всё",
    "こんにちは、世界", "Ελληνικά γράμματα", "Zażółć gęślą jaźń", "El niño comió piña"};

std::vector<planned_clip> plan(int count) {
  std::vector<planned_clip> clips;
  constexpr int rates[] = {48000, 44100};
  constexpr int encodings[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
  for (int i = 0; i < count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    planned_clip clip;
    char number[12];
    std::snprintf(number, sizeof number, "%04d", i + 1);
    clip.name = std::string("clip_") + number + "_" +
                std::string(name_words[index % std::size(name_words)]) + ".wav";
    clip.text = std::string(text_words[index % std::size(text_words)]) + " number " + number +
                ", with a few more words to read aloud";
    // Rate, channels and encoding cycle with coprime periods so that every
    // combination occurs; the length steps through 4..8 s.
    clip.layout.rate = rates[index % 2];
    clip.layout.channels = 1 + static_cast<int>((index / 2) % 2);
    clip.layout.format = SF_FORMAT_WAV | encodings[index % 3];
    const double seconds = 4.0 + static_cast<double>((index * 37) % 401) / 100.0;
    clip.layout.frames = static_cast<std::int64_t>(seconds * clip.layout.rate);
    clip.seed = static_cast<std::uint32_t>(1000 + i);
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace

// One long recording: 48 kHz stereo 16-bit, the common layout of a long take.
std::vector<planned_clip> long_plan(int seconds) {
  planned_clip clip;
  clip.name = "long_take_ελλάδα.wav";
  clip.text = "One long take of " + std::to_string(seconds) + " seconds, read aloud";
  clip.layout = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::int64_t{seconds} * 48000};
  clip.seed = 7;
  return {clip};
}

int main(int argc, char** argv) {
  const bool one_long = argc == 5 && std::string_view(argv[3]) == "--long";
  if (argc != 4 && !one_long) {
    std::fprintf(stderr, "usage: make_corpus <folder> <user id> <clip count | --long seconds>\n");
    return 2;
  }
  int count = 0;
  const std::string_view count_text = argv[one_long ? 4 : 3];
  const auto parsed = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (parsed.ec != std::errc() || parsed.ptr != count_text.data() + count_text.size() || count < 1 ||
      count > 9999) {
    std::fprintf(stderr, one_long ? "make_corpus: seconds must be 1..9999\n"
                                  : "make_corpus: clip count must be 1..9999\n");
    return 2;
  }
  try {
    const std::string user = argv[2];
    const fs::path folder = fs::path(argv[1]) / "audio_files" / user;
    fs::create_directories(folder);
    const std::vector<planned_clip> clips = one_long ? long_plan(count) : plan(count);

    // The signal is computed sample by sample; spread the clips over the cores.
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string first_error;
    const auto work = [&] {
      for (std::size_t i = next++; i < clips.size(); i = next++) {
        try {
          write_clip(folder / clips[i].name, clips[i].layout,
                     speech_like(clips[i].layout.rate, clips[i].seed));
        } catch (const std::exception& error) {
          const std::lock_guard lock(error_mutex);
          if (first_error.empty()) first_error = clips[i].name + ": " + error.what();
        }
      }
    };
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    if (!first_error.empty()) throw std::runtime_error(first_error);

    std::ofstream metadata(folder / (user + "-metadata.txt"), std::ios::binary);
    for (const planned_clip& clip : clips) metadata << clip.name << '|' << clip.text << "|x\n";
    if (!metadata.flush()) throw std::runtime_error("cannot write the metadata file");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
