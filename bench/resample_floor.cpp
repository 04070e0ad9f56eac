// The resampling floor of the benchmark: the time libsoxr alone takes to
// resample every clip of a corpus, decoded and averaged to mono beforehand
// (not timed), with the program's settings (HQ, float, one thread), a
// resampler designed for each clip as the program must. Prints the seconds.
// Written apart from clipcorpus's code, like bench/bare_convert.cpp.
//
// usage: resample_floor <user id>   (in the folder that holds audio_files/)

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int target_rate = 22050;
constexpr std::size_t block_frames = 4096;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "resample_floor: %s\n", message.c_str());
  std::exit(1);
}

// The clip's frames averaged to mono, and its rate.
std::vector<float> decoded_mono(const fs::path& source, int& rate) {
  SF_INFO info{};
  SNDFILE* in = sf_open(source.c_str(), SFM_READ, &info);
  if (in == nullptr) die("open " + source.string() + ": " + sf_strerror(nullptr));
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
  const sf_count_t got = sf_readf_float(in, interleaved.data(), info.frames);
  if (got != info.frames || sf_close(in) != 0) die("read " + source.string());
  std::vector<float> mono(static_cast<std::size_t>(got));
  for (std::size_t f = 0; f < mono.size(); ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono[f] = sum / static_cast<float>(channels);
  }
  rate = info.samplerate;
  return mono;
}

// Resamples all of `mono`, flushed; returns the frames made.
std::size_t resample(const std::vector<float>& mono, int rate, std::vector<float>& out) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t resampler = soxr_create(rate, target_rate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr) die(std::string("soxr_create: ") + error);
  std::size_t made = 0;
  std::size_t total = 0;
  std::size_t used = 0;
  // In blocks that keep the resampler's work in cache, as a streaming
  // program feeds it (one call for the whole clip is slower).
  for (std::size_t at = 0; at < mono.size() && error == nullptr; at += used) {
    const std::size_t block = std::min<std::size_t>(block_frames, mono.size() - at);
    error = soxr_process(resampler, mono.data() + at, block, &used, out.data() + total,
                         out.size() - total, &made);
    total += made;
    if (error == nullptr && used == 0) die("soxr_process took no input");
  }
  while (error == nullptr) {
    error = soxr_process(resampler, nullptr, 0, nullptr, out.data() + total, out.size() - total, &made);
    if (made == 0) break;
    total += made;
  }
  if (error != nullptr) die(std::string("soxr_process: ") + error);
  soxr_delete(resampler);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resample_floor <user id>\n");
    return 2;
  }
  const std::string user = argv[1];
  const fs::path audio = fs::path("audio_files") / user;
  std::ifstream metadata(audio / (user + "-metadata.txt"), std::ios::binary);
  if (!metadata) die("cannot open the metadata file");
  std::chrono::steady_clock::duration spent{};
  std::size_t frames = 0;
  std::vector<float> out;
  for (std::string line; std::getline(metadata, line);) {
    const std::string name = line.substr(0, line.find('|'));
    std::error_code error;
    if (name.empty() || !fs::is_regular_file(audio / name, error)) continue;
    int rate = 0;
    const std::vector<float> mono = decoded_mono(audio / name, rate);
    const auto room = static_cast<std::size_t>(static_cast<double>(mono.size()) * target_rate / rate) + 4096;
    if (out.size() < room) out.resize(room);
    const auto start = std::chrono::steady_clock::now();
    frames += resample(mono, rate, out);
    spent += std::chrono::steady_clock::now() - start;
  }
  if (frames == 0) die("no clip resampled");
  std::printf("%.4f\n", std::chrono::duration<double>(spent).count());
  return 0;
}
