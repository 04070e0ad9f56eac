#include "intake/sample_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <vector>

#include "common/failure.hpp"
#include "intake/sndfile_lock.hpp"

namespace clipcorpus {

namespace {

// Small blocks keep the samples in cache between the decoder, the
// resampler and the encoder; larger ones measured slower.
constexpr std::size_t block_samples = 1 << 12;
// Output is written in pieces of 64 KiB rather than one small write a block.
constexpr std::size_t pcm_buffer_samples = 1 << 15;

sndfile_handle checked_target(SNDFILE* file, const std::string& label) {
  sndfile_handle handle(file);
  if (!handle) fail("cannot write clip " + label + ": " + sf_strerror(nullptr));
  return handle;
}

soxr_handle make_resampler(int source_rate, const std::string& source_label) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_handle resampler(soxr_create(source_rate, target_frame_rate, 1, &error, &io, &quality,
                                    &runtime));
  if (error != nullptr || !resampler)
    fail("cannot change the frame rate of clip " + source_label + ": " +
         (error != nullptr ? error : "resampler not created"));
  return resampler;
}

// At least `size` elements, keeping what is there when it is enough.
template <typename T>
T* at_least(std::vector<T>& block, std::size_t size) {
  if (block.size() < size) block.resize(size);
  return block.data();
}

// Collects 16-bit samples and hands them to libsndfile in large writes.
struct pcm_writer {
  SNDFILE* out;
  const std::string& target_label;
  std::span<short> buffer;
  std::size_t used = 0;

  void write(const float* samples, std::size_t count) {
    while (count > 0) {
      const std::size_t taken = std::min(count, buffer.size() - used);
      to_pcm16(samples, buffer.data() + used, taken);
      used += taken;
      samples += taken;
      count -= taken;
      if (used == buffer.size()) flush();
    }
  }

  void flush() {
    const auto frames = static_cast<sf_count_t>(used);
    if (frames > 0 && sf_writef_short(out, buffer.data(), frames) != frames)
      fail("cannot write clip " + target_label + ": " + sf_strerror(out));
    used = 0;
  }
};

}  // namespace

SF_INFO target_info() {
  SF_INFO info{};
  info.samplerate = target_frame_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return info;
}

sndfile_handle open_target(byte_sink& sink, const std::string& target_label) {
  SF_INFO info = target_info();
  SF_VIRTUAL_IO io = byte_sink_io();
  const std::lock_guard lock(sndfile_open_mutex());
  return checked_target(sf_open_virtual(&io, SFM_WRITE, &info, &sink), target_label);
}

void to_pcm16(const float* samples, short* pcm, std::size_t count) {
  // Adding and removing 1.5 * 2^23 rounds a float of magnitude below 2^22 to
  // the nearest integer, ties to even, like lrint, but in a form the
  // compiler can vectorize.
  constexpr float round_magic = 12582912.0f;
  for (std::size_t i = 0; i < count; ++i) {
    float scaled = samples[i] * 32768.0f;
    scaled = scaled == scaled ? scaled : 0.0f;  // NaN becomes silence
    scaled = std::min(std::max(scaled, -32768.0f), 32767.0f);
    scaled = (scaled + round_magic) - round_magic;
    pcm[i] = static_cast<short>(static_cast<int>(scaled));
  }
}

void average_channels(const float* interleaved, std::size_t frames, int channels, float* mono) {
  if (channels == 1) {
    std::copy(interleaved, interleaved + frames, mono);
    return;
  }
  if (channels == 2) {
    for (std::size_t frame = 0; frame < frames; ++frame)
      mono[frame] = (interleaved[2 * frame] + interleaved[2 * frame + 1]) * 0.5f;
    return;
  }
  const auto width = static_cast<std::size_t>(channels);
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* first = interleaved + frame * width;
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < width; ++channel) sum += first[channel];
    mono[frame] = sum * scale;
  }
}

void convert_frames(accepted_source& source, SNDFILE* out, sample_blocks& blocks,
                    const std::string& source_label, const std::string& target_label,
                    const stop_request& stop) {
  SNDFILE* const in = source.file.get();
  const SF_INFO& in_info = source.info;
  const auto channels = static_cast<std::size_t>(in_info.channels);
  const std::size_t block_frames = std::max<std::size_t>(1, block_samples / channels);
  const bool resample = in_info.samplerate != target_frame_rate;
  soxr_handle resampler;
  if (resample) resampler = make_resampler(in_info.samplerate, source_label);

  // Output of one block: at most ratio * input, plus what soxr holds back.
  const double ratio = static_cast<double>(target_frame_rate) / in_info.samplerate;
  const std::size_t out_capacity =
      static_cast<std::size_t>(std::ceil(static_cast<double>(block_frames) * ratio)) + 1024;

  // A mono source is read straight into the buffer the resampler takes.
  float* const mono = at_least(blocks.mono, block_frames);
  float* const interleaved = channels == 1 ? mono : at_least(blocks.interleaved, block_frames * channels);
  const std::span<float> resampled(resample ? at_least(blocks.resampled, out_capacity) : nullptr,
                                   resample ? out_capacity : 0);
  pcm_writer writer{out, target_label, {at_least(blocks.pcm, pcm_buffer_samples), pcm_buffer_samples}};

  const auto process = [&](const float* input, std::size_t frames) {
    std::size_t consumed_total = 0;
    // Without input, soxr is asked to flush: repeat until it gives nothing.
    for (;;) {
      std::size_t consumed = 0;
      std::size_t produced = 0;
      const soxr_error_t error =
          soxr_process(resampler.get(), input ? input + consumed_total : nullptr,
                       frames - consumed_total, &consumed, resampled.data(), resampled.size(),
                       &produced);
      if (error != nullptr)
        fail("cannot change the frame rate of clip " + source_label + ": " + error);
      consumed_total += consumed;
      writer.write(resampled.data(), produced);
      if (input ? consumed_total >= frames : produced == 0) break;
    }
  };

  // Never past the frames the source holds (see accept_source).
  for (sf_count_t left = in_info.frames; left > 0;) {
    if (stop && stop()) fail("conversion of clip " + source_label + " stopped");
    const sf_count_t want = std::min(left, static_cast<sf_count_t>(block_frames));
    const sf_count_t got = sf_readf_float(in, interleaved, want);
    if (got <= 0) break;
    left -= got;
    const auto frames = static_cast<std::size_t>(got);
    if (channels > 1) average_channels(interleaved, frames, in_info.channels, mono);
    if (resample)
      process(mono, frames);
    else
      writer.write(mono, frames);
  }
  // libsndfile sees a failed read as the end of the data.
  if (source.bytes != nullptr && source.bytes->failure) std::rethrow_exception(source.bytes->failure);
  if (sf_error(in) != SF_ERR_NO_ERROR)
    fail("cannot decode clip " + source_label + ": " + sf_strerror(in));
  if (resample) process(nullptr, 0);
  writer.flush();
}

void close_target(sndfile_handle& out, byte_sink& sink, const std::string& target_label) {
  const int error = close_checked(out);
  // A failed write of ours is the better reason than libsndfile's.
  flush_sink(sink);
  if (error != SF_ERR_NO_ERROR)
    fail("cannot write clip " + target_label + ": " + sf_error_number(error));
}

}  // namespace clipcorpus
