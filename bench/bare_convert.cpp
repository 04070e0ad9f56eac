// The bare reference of the benchmark: the least a one-process C-style
// program must do for the job. For each clip named in the metadata it
// decodes with libsndfile, averages the channels, resamples with libsoxr HQ
// (streamed, float) and encodes 16-bit mono 22050 with libsndfile; then it
// writes the four lists plainly. Written apart from clipcorpus's code so
// that it is an independent peer.
//
// usage: bare_convert <user id> [<slice> <slices>]
//   (in the folder that holds audio_files/). With a slice, it converts only
//   every slices-th clip from the slice-th on, into the folders that must
//   exist already, and only slice 0 writes the lists: N of them on N CPUs
//   are the machine's own limit of scaling (bench/bare_slices.sh).

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The output rate, in frames per second, for every converted clip.
constexpr int target_rate = 22050;
// Frames read from the source per step; the interleaved, mono and output buffers are all sized
// from it.
constexpr std::size_t block_frames = 16384;

// One accepted metadata line: the clip's file name and its transcript, cut at any later '|'.
struct item {
  std::string name;
  std::string text;
};

// Every failure ends the process at once with status 1 after one line on standard error.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bare_convert: %s\n", message.c_str());
  std::exit(1);
}

// Scales by 32768, clamps to the 16-bit range and rounds to nearest: 0.5 becomes 16384, 1.0 clamps
// to 32767. pcm must hold count shorts, which out_capacity ensures since made never exceeds
// resampled's size.
void write_shorts(SNDFILE* out, const float* samples, std::size_t count, std::vector<short>& pcm) {
  for (std::size_t i = 0; i < count; ++i)
    pcm[i] = static_cast<short>(std::lrint(std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f)));
  // A zero-frame batch is not written; a short write is fatal.
  if (count != 0 &&
      sf_writef_short(out, pcm.data(), static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
    die(std::string("write: ") + sf_strerror(out));
}

// Reads whatever libsndfile can open, averages its channels to mono, resamples with soxr HQ and
// writes 16-bit mono WAV at target_rate.
void convert(const fs::path& source, const fs::path& target) {
  SF_INFO in_info{};
  SNDFILE* in = sf_open(source.c_str(), SFM_READ, &in_info);
  if (in == nullptr) die("open " + source.string() + ": " + sf_strerror(nullptr));
  SF_INFO out_info{};
  out_info.samplerate = target_rate;
  out_info.channels = 1;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(target.c_str(), SFM_WRITE, &out_info);
  if (out == nullptr) die("open " + target.string() + ": " + sf_strerror(nullptr));

  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One channel, because the downmix happens before resampling; the input rate is the source's
  // own.
  soxr_t resampler =
      soxr_create(in_info.samplerate, target_rate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr) die(std::string("soxr_create: ") + error);

  const auto channels = static_cast<std::size_t>(in_info.channels);
  // Room for one block's output plus a margin: at 44100 in, 16384 frames give 8192 out, so 9216;
  // at 8000 in, 45158 plus 1024.
  const std::size_t out_capacity =
      static_cast<std::size_t>(static_cast<double>(block_frames) * target_rate /
                               in_info.samplerate) + 1024;
  std::vector<float> interleaved(block_frames * channels);
  std::vector<float> mono(block_frames);
  std::vector<float> resampled(out_capacity);
  std::vector<short> pcm(out_capacity);

  // Feeds frames until soxr has used them all, writing whatever it emits on each pass. With null
  // input it drains the resampler's buffered tail instead.
  const auto push = [&](const float* input, std::size_t frames) {
    std::size_t done = 0;
    for (;;) {
      std::size_t used = 0;
      std::size_t made = 0;
      error = soxr_process(resampler, input != nullptr ? input + done : nullptr, frames - done,
                           &used, resampled.data(), resampled.size(), &made);
      if (error != nullptr) die(std::string("soxr_process: ") + error);
      done += used;
      write_shorts(out, resampled.data(), made, pcm);
      // With input, stop once every frame is used; when draining, stop at the first pass that
      // makes nothing.
      if (input != nullptr ? done >= frames : made == 0) break;
    }
  };

  for (;;) {
    const sf_count_t got =
        sf_readf_float(in, interleaved.data(), static_cast<sf_count_t>(block_frames));
    // A result of zero or less ends the loop at end of file or on a read error; the sf_error check
    // after the loop tells them apart.
    if (got <= 0) break;
    const auto frames = static_cast<std::size_t>(got);
    // Averaging keeps full scale in range: stereo samples 1.0 and 0.0 give 0.5.
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
      mono[f] = sum * scale;
    }
    push(mono.data(), frames);
  }
  if (sf_error(in) != SF_ERR_NO_ERROR) die("read " + source.string() + ": " + sf_strerror(in));
  // The empty push flushes the resampler's last output before the files close.
  push(nullptr, 0);
  soxr_delete(resampler);
  if (sf_close(in) != 0) die("close " + source.string());
  if (sf_close(out) != 0) die("close " + target.string());
}

// Writes items[from, to) one per line: csv lines carry the name without its last four code points,
// the others the path under filelists/wavs/. A failed open or write shows up at the flush.
void write_lines(const fs::path& path, const std::vector<item>& items, std::size_t from,
                 std::size_t to, bool csv) {
  std::ofstream file(path, std::ios::binary);
  for (std::size_t i = from; i < to; ++i) {
    if (csv) {
      // The name less its last four code points.
      std::size_t end = items[i].name.size();
      // Steps back over UTF-8 continuation bytes so each step drops one whole code point: "a.wav"
      // gives "a", a name under four points gives "".
      for (int points = 0; points < 4 && end > 0; ++points) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(items[i].name[end]) & 0xC0) == 0x80) --end;
      }
      file << items[i].name.substr(0, end) << '|' << items[i].text << '\n';
    } else {
      file << "filelists/wavs/" << items[i].name << '|' << items[i].text << '\n';
    }
  }
  if (!file.flush()) die("write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  // Two or four arguments; anything else is a usage error with status 2.
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: bare_convert <user id> [<slice> <slices>]\n");
    return 2;
  }
  const std::string user = argv[1];
  const bool sliced = argc == 4;
  // strtoul gives 0 for text that is no number, so a bad slice count is refused below.
  const std::size_t slices = sliced ? std::strtoul(argv[3], nullptr, 10) : 1;
  const std::size_t slice = sliced ? std::strtoul(argv[2], nullptr, 10) : 0;
  if (slices == 0 || slice >= slices) die("the slice must be below the number of slices");
  const fs::path audio = fs::path("audio_files") / user;
  const fs::path lists = "filelists";
  const fs::path wavs = lists / "wavs";
  std::error_code error;
  // Unsliced, both folders must be new, as create_directory returns false for an existing one;
  // sliced runs expect them made already.
  if (!sliced && (!fs::create_directory(lists, error) || !fs::create_directory(wavs, error)))
    die("cannot create filelists/wavs");

  std::ifstream metadata(audio / (user + "-metadata.txt"), std::ios::binary);
  if (!metadata) die("cannot open the metadata file");
  std::vector<item> items;
  for (std::string line; std::getline(metadata, line);) {
    const std::size_t bar = line.find('|');
    // Lines without '|' or with an empty name are skipped, as below are names that are not regular
    // files.
    if (bar == std::string::npos || bar == 0) continue;
    item next{line.substr(0, bar), line.substr(bar + 1)};
    next.text = next.text.substr(0, next.text.find('|'));
    const fs::path source = audio / next.name;
    if (!fs::is_regular_file(source, error)) continue;
    if (items.size() % slices == slice) convert(source, wavs / next.name);
    items.push_back(std::move(next));
  }
  if (slice != 0) return 0;

  // Seeded from random_device, so the split differs on each run.
  std::shuffle(items.begin(), items.end(), std::mt19937(std::random_device{}()));
  // 95% for training, the rest for validation: 101 items give 95 and 6.
  const std::size_t train = items.size() * 95 / 100;
  write_lines(lists / "ljs_audio_text_train_filelist.txt", items, 0, train, false);
  write_lines(lists / "ljs_audio_text_val_filelist.txt", items, train, items.size(), false);
  // from and to both 0 leave the test list empty.
  write_lines(lists / "ljs_audio_text_test_filelist.txt", items, 0, 0, false);
  write_lines(lists / "metadata.csv", items, 0, items.size(), true);
  return 0;
}
