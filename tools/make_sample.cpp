// Makes a small user folder for the demo: audio_files/<user id>/ with clips
// of several encodings, frame rates and channel counts, and their metadata.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sample_audio.hpp"

namespace fs = std::filesystem;
using namespace clipcorpus::samples;

int main(int argc, char** argv) {
  // Exactly two arguments; a usage error exits with 2 and any failure below exits with 1.
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sample <folder> <user id>\n");
    return 2;
  }
  try {
    const std::string user = argv[2];
    const fs::path folder = fs::path(argv[1]) / "audio_files" / user;
    // Creates audio_files and the user's folder as needed, and does nothing if they exist.
    fs::create_directories(folder);
    struct sample {
      const char* name;
      clip_recipe shape;
      const char* text;
    };
    // Each recipe gives the encoding, the frame rate, the channel count and the frame count: 48000
    // * 2 frames at 48000 Hz make two seconds, and 44100 * 3 / 2 make one and a half.
    const std::vector<sample> clips = {
        {"clip_0001.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 2}, "Good morning"},
        {"clip_0002.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1, 44100 * 3 / 2}, "Grüß Gott, schöne Grüße"},
        {"clip_0003.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, 16000 * 2}, "Où est la gare ?"},
        {"clip_0004.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050}, "Already at the target rate"},
        {"clip_0005.WAV", {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 96000, 6, 96000}, "Six channels at 96 kHz"},
        {"clip_0006.wav", {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1, 8000 * 2}, "Спасибо"},
        {"clip_0007.wav", {SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, 8000 * 2}, "こんにちは"},
        {"clip_0008.wav", {SF_FORMAT_RF64 | SF_FORMAT_DOUBLE, 32000, 2, 32000}, "An RF64 file"},
    };
    // Binary mode keeps '\n' from becoming "\r\n" on Windows.
    std::ofstream metadata(folder / (user + "-metadata.txt"), std::ios::binary);
    std::uint32_t seed = 1;
    for (const sample& clip : clips) {
      // The seed grows by one per clip, so the clips differ from each other yet come out the same
      // on every run.
      write_clip(folder / clip.name, clip.shape, speech_like(clip.shape.rate, seed++));
      metadata << clip.name << '|' << clip.text << '|' << clip.text << '\n';
    }
    // Lines that are skipped without a message.
    metadata << "missing_clip.wav|This clip does not exist\n"
             << "no bar on this line\n"
             << "\n"
             << "../clip_0001.wav|Outside the user's folder\n";
    // The fail state is also set when the file could not be opened, so this catches that as well
    // as a failed write.
    if (!metadata.flush()) throw std::runtime_error("cannot write the metadata file");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_sample: %s\n", error.what());
    return 1;
  }
  return 0;
}
