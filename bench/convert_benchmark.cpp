// Google Benchmark of one clip's conversion in memory, for profiling the
// decode, average, resample and encode road without the disk.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "tools/memory_conversion.hpp"
#include "tools/sample_audio.hpp"

namespace {

using clipcorpus::samples::clip_recipe;

constexpr double clip_seconds = 6.0;

void convert_clip(benchmark::State& state, int format, int rate, int channels) {
  const clip_recipe layout{SF_FORMAT_WAV | format, rate, channels,
                       static_cast<std::int64_t>(clip_seconds * rate)};
  const std::vector<char> source =
      clipcorpus::samples::clip_bytes(layout, clipcorpus::samples::speech_like(rate, 7));
  const std::string_view bytes(source.data(), source.size());
  // A failure is found once, before timing, rather than thrown out of the loop.
  const auto expected_bytes = 2 * static_cast<std::size_t>(clip_seconds * 22050);
  try {
    if (clipcorpus::convert_wav_in_memory(bytes).size() < expected_bytes) {
      state.SkipWithError("conversion gave too few samples");
      return;
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  for (auto _ : state) {
    std::vector<char> target = clipcorpus::convert_wav_in_memory(bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
  // Seconds of audio converted per second of run: the real-time factor.
  state.counters["audio_s/s"] = benchmark::Counter(
      clip_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(convert_clip, 48k_stereo_pcm16, SF_FORMAT_PCM_16, 48000, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_clip, 44k1_mono_pcm24, SF_FORMAT_PCM_24, 44100, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_clip, 48k_stereo_float, SF_FORMAT_FLOAT, 48000, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_clip, 22k05_mono_pcm16, SF_FORMAT_PCM_16, 22050, 1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
