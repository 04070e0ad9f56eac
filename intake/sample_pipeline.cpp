#include "intake/sample_pipeline.hpp"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/failure.hpp"
#include "intake/mono_reader.hpp"
#include "intake/resampling_period.hpp"
#include "intake/segment_help.hpp"
#include "intake/sndfile_lock.hpp"

namespace clipcorpus {

namespace {

// Samples read from libsndfile at a time: 16-bit and float samples of this
// many go from the file straight into place in one read.
constexpr std::size_t read_samples = 1 << 15;
// Frames handed to libsoxr at a time: small blocks keep its work in cache;
// larger ones measured slower.
constexpr std::size_t resample_frames = 1 << 12;
// Output is written in pieces of 64 KiB rather than one small write a block.
constexpr std::size_t pcm_buffer_samples = 1 << 15;

sndfile_handle checked_target(SNDFILE* file, const std::string& label) {
  sndfile_handle handle(file);
  if (!handle) fail("cannot write clip " + label + ": " + sf_strerror(nullptr));
  return handle;
}

}  // namespace

// Made for each clip: libsoxr 0.1.3's soxr_clear frees the stages and
// designs them again on the next call (and a cleared resampler without that
// call crashes), so a resampler kept per rate and thread saves nothing.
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

namespace {

// Feeds `frames` of `input` to `resampler`, handing the count of each
// output block in `out` to `take`. Without input, soxr is asked to flush:
// repeat until it gives nothing.
template <typename Take>
void resample_slice(soxr_t resampler, const float* input, std::size_t frames, std::span<float> out,
                    const std::string& source_label, Take&& take) {
  std::size_t consumed_total = 0;
  for (;;) {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const soxr_error_t error = soxr_process(resampler, input ? input + consumed_total : nullptr,
                                            frames - consumed_total, &consumed, out.data(), out.size(),
                                            &produced);
    if (error != nullptr) fail("cannot change the frame rate of clip " + source_label + ": " + error);
    consumed_total += consumed;
    take(produced);
    if (input ? consumed_total >= frames : produced == 0) break;
  }
}

// The same, `frames` of input handed over in slices of resample_frames.
template <typename Take>
void resample_block(soxr_t resampler, const float* input, std::size_t frames, std::span<float> out,
                    const std::string& source_label, Take&& take) {
  if (input == nullptr) {
    resample_slice(resampler, nullptr, 0, out, source_label, take);
    return;
  }
  for (std::size_t at = 0; at < frames; at += resample_frames)
    resample_slice(resampler, input + at, std::min(resample_frames, frames - at), out, source_label, take);
}

// The output of one slice: at most ratio * input, plus what soxr holds back.
std::size_t resampled_capacity(int source_rate) {
  const double ratio = static_cast<double>(target_frame_rate) / source_rate;
  return static_cast<std::size_t>(std::ceil(static_cast<double>(resample_frames) * ratio)) + 1024;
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

  // Samples already in 16 bits, written after those collected; many of
  // them go to libsndfile in one write, without a copy here.
  void write_pcm(const short* samples, std::size_t count) {
    if (count >= buffer.size()) {
      flush();
      const auto frames = static_cast<sf_count_t>(count);
      if (sf_writef_short(out, samples, frames) != frames)
        fail("cannot write clip " + target_label + ": " + sf_strerror(out));
      return;
    }
    while (count > 0) {
      const std::size_t taken = std::min(count, buffer.size() - used);
      std::copy(samples, samples + taken, buffer.data() + used);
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

// A clip is cut into pieces only from this length on, and each piece is
// this long at most, so that the pieces held ahead of the writing stay few
// megabytes.
constexpr std::int64_t shortest_split_seconds = 30;
constexpr std::int64_t longest_piece_seconds = 10;

// Decodable from any frame on, as libsndfile seeks in them exactly.
bool seeks_exactly(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

// The memory a thread converts pieces in, kept from piece to piece.
struct piece_workspace {
  std::vector<char> read_block = std::vector<char>(256 * 1024);
  frame_scratch frames;
  std::vector<float> mono;
  std::vector<float> resampled;
};

piece_workspace& thread_piece_workspace() {
  thread_local piece_workspace workspace;
  return workspace;
}

// One clip's resampling in pieces: piece i makes the outputs of input
// frames [bounds[i], bounds[i + 1]), with a resampler started afresh on a
// multiple of the period at least `settle` frames before them.
class long_clip final : public offered_work {
 public:
  long_clip(const piece_source& source, const SF_INFO& info, const resampling_period& period,
            std::vector<std::int64_t> bounds, std::size_t ahead, const std::string& source_label,
            const stop_request& stop)
      : source_(source), info_(info), period_(period), bounds_(std::move(bounds)), ahead_(ahead),
        source_label_(source_label), stop_(stop), pieces_(bounds_.size() - 1) {}

  bool claimable() const override {
    const std::lock_guard lock(mutex_);
    return claimable_locked();
  }

  bool convert_one() override {
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex_);
      if (!claimable_locked()) return false;
      index = next_++;
      ++running_;
    }
    piece result;
    {
      // A buffer a piece written before this one left behind.
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        result.pcm = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    try {
      convert_piece(index, result.pcm);
    } catch (...) {
      result.error = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      pieces_[index].pcm = std::move(result.pcm);
      pieces_[index].error = result.error;
      pieces_[index].done = true;
      --running_;
    }
    changed_.notify_all();
    return true;
  }

  // On the clip's own thread: converts pieces beside the helpers and
  // writes them out in order; fails with the first piece's failure in order.
  void run(pcm_writer& writer) {
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
      // The piece awaited is converted here when no helper has claimed it;
      // otherwise this thread waits for it, free to write it the moment it
      // is done rather than busy with a later piece.
      for (;;) {
        std::unique_lock lock(mutex_);
        if (pieces_[index].done) break;
        if (!claimable_locked()) {
          changed_.wait(lock, [this, index] { return pieces_[index].done; });
          break;
        }
        lock.unlock();
        convert_one();  // a helper may have claimed it meanwhile: then a later one
      }
      std::vector<short> pcm;
      {
        const std::lock_guard lock(mutex_);
        if (pieces_[index].error) std::rethrow_exception(pieces_[index].error);
        pcm = std::move(pieces_[index].pcm);
        ++written_;
      }
      wake_helpers();
      writer.write_pcm(pcm.data(), pcm.size());
      pcm.clear();
      const std::lock_guard lock(mutex_);
      spare_.push_back(std::move(pcm));
    }
  }

  // No piece is claimed any more; waits for those under way.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  struct piece {
    bool done = false;
    std::vector<short> pcm;
    std::exception_ptr error;
  };

  bool claimable_locked() const {
    return !closed_ && next_ < pieces_.size() && next_ < written_ + ahead_;
  }

  void convert_piece(std::size_t index, std::vector<short>& pcm) const {
    piece_workspace& workspace = thread_piece_workspace();
    accepted_source accepted;
    try {
      decode_piece(index, accepted, workspace, pcm);
    } catch (...) {
      // A failed read that libsndfile saw as a short count is the failure.
      if (accepted.bytes && accepted.bytes->failure) std::rethrow_exception(accepted.bytes->failure);
      throw;
    }
  }

  void decode_piece(std::size_t index, accepted_source& accepted, piece_workspace& workspace,
                    std::vector<short>& pcm) const {
    accept_source(source_.size, source_.read, workspace.read_block, source_label_, accepted);
    if (accepted.info.frames != info_.frames || accepted.info.channels != info_.channels ||
        accepted.info.samplerate != info_.samplerate)
      fail("cannot decode clip " + source_label_ + ": it changed while it was read");
    SNDFILE* const in = accepted.file.get();
    const std::int64_t from = bounds_[index];
    const bool last = index + 1 == pieces_.size();
    const std::int64_t start = index == 0 ? 0 : (from - period_.settle) / period_.period * period_.period;
    if (start > 0 && sf_seek(in, start, SEEK_SET) != start)
      fail("cannot decode clip " + source_label_ + ": " + sf_strerror(in));
    // Outputs of the fresh resampler before the piece's first, and the piece's.
    std::size_t skip = static_cast<std::size_t>((from - start) / period_.in_step * period_.out_step);
    const std::size_t wanted =
        last ? SIZE_MAX
             : static_cast<std::size_t>((bounds_[index + 1] - from) / period_.in_step * period_.out_step);
    soxr_handle resampler = make_resampler(info_.samplerate, source_label_);
    const auto channels = static_cast<std::size_t>(info_.channels);
    const std::size_t block_frames = std::max<std::size_t>(1, read_samples / channels);
    float* const mono = at_least(workspace.mono, block_frames);
    const sample_read read = read_for(info_.format);
    const std::span<float> resampled(at_least(workspace.resampled, resampled_capacity(info_.samplerate)),
                                     resampled_capacity(info_.samplerate));
    if (!last) pcm.reserve(wanted);
    const auto keep = [&](std::size_t produced) {
      const std::size_t dropped = std::min(skip, produced);
      skip -= dropped;
      const std::size_t kept = std::min(produced - dropped, wanted - pcm.size());
      const std::size_t at = pcm.size();
      pcm.resize(at + kept);
      to_pcm16(resampled.data() + dropped, pcm.data() + at, kept);
    };
    // Slice by slice, to stop where the piece ends.
    const auto process = [&](const float* input, std::size_t frames) {
      if (input == nullptr) resample_slice(resampler.get(), nullptr, 0, resampled, source_label_, keep);
      for (std::size_t at = 0; input != nullptr && at < frames && pcm.size() < wanted; at += resample_frames)
        resample_slice(resampler.get(), input + at, std::min(resample_frames, frames - at), resampled,
                       source_label_, keep);
    };
    sf_count_t left = info_.frames - start;
    while (left > 0 && pcm.size() < wanted) {
      if (stop_ && stop_()) fail("conversion of clip " + source_label_ + " stopped");
      const sf_count_t want = std::min(left, static_cast<sf_count_t>(block_frames));
      const sf_count_t got = read_mono(in, read, info_.channels, want, workspace.frames, mono);
      if (got <= 0) break;
      left -= got;
      process(mono, static_cast<std::size_t>(got));
    }
    if (sf_error(in) != SF_ERR_NO_ERROR)
      fail("cannot decode clip " + source_label_ + ": " + sf_strerror(in));
    if (pcm.size() >= wanted) return;
    if (left > 0) fail("cannot decode clip " + source_label_ + ": its samples end early");
    process(nullptr, 0);
  }

  const piece_source& source_;
  const SF_INFO info_;
  const resampling_period period_;
  const std::vector<std::int64_t> bounds_;
  const std::size_t ahead_;
  const std::string& source_label_;
  const stop_request& stop_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<piece> pieces_;
  std::vector<std::vector<short>> spare_;  ///< buffers of pieces written
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  std::size_t running_ = 0;
  bool closed_ = false;
};

// The input frames where the pieces of a clip begin, and its end; none
// when the clip is not worth cutting or cannot be cut. A piece begins
// `lead` frames (settle, in whole steps) past a multiple of the period, so
// that its fresh resampler starts on that multiple and decodes no more
// than those frames it does not keep.
std::vector<std::int64_t> piece_bounds(const SF_INFO& info, const resampling_period& period,
                                       unsigned threads) {
  const std::int64_t frames = info.frames;
  const std::int64_t rate = info.samplerate;
  const std::int64_t lead = (period.settle + period.in_step - 1) / period.in_step * period.in_step;
  // Each piece a period or more, a second or more, and long enough that
  // its lead-in costs little.
  const std::int64_t shortest = std::max({period.period, 8 * lead, rate});
  const std::int64_t longest = std::max(shortest, longest_piece_seconds * rate);
  // Several pieces a thread, so that the threads end close together.
  std::int64_t count = std::max<std::int64_t>(4 * threads, (frames + longest - 1) / longest);
  count = std::min(count, frames / shortest);
  if (count < 2) return {};
  // frames / count is a period or more: each bound lies past the one before.
  std::vector<std::int64_t> bounds{0};
  for (std::int64_t i = 1; i < count; ++i)
    bounds.push_back(frames / count * i / period.period * period.period + lead);
  bounds.push_back(frames);
  return bounds;
}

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
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time: the compiler's own vectorization of the loop below
  // narrows to 16 bits in many more instructions than one saturating pack.
  // The conversion rounds to nearest, ties to even, as the loop does.
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lowest = _mm_set1_ps(-32768.0f);
  const __m128 highest = _mm_set1_ps(32767.0f);
  const auto scaled_four = [&](const float* four) {
    __m128 scaled = _mm_mul_ps(_mm_loadu_ps(four), scale);
    scaled = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));  // NaN becomes silence
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(scaled, lowest), highest));
  };
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i),
                     _mm_packs_epi32(scaled_four(samples + i), scaled_four(samples + i + 4)));
#endif
  // Adding and removing 1.5 * 2^23 rounds a float of magnitude below 2^22 to
  // the nearest integer, ties to even, like lrint, but in a form the
  // compiler can vectorize.
  constexpr float round_magic = 12582912.0f;
  for (; i < count; ++i) {
    float scaled = samples[i] * 32768.0f;
    scaled = scaled == scaled ? scaled : 0.0f;  // NaN becomes silence
    scaled = std::min(std::max(scaled, -32768.0f), 32767.0f);
    scaled = (scaled + round_magic) - round_magic;
    pcm[i] = static_cast<short>(static_cast<int>(scaled));
  }
}

void convert_frames(accepted_source& source, SNDFILE* out, sample_blocks& blocks,
                    const std::string& source_label, const std::string& target_label,
                    const stop_request& stop, const piece_source* pieces) {
  SNDFILE* const in = source.file.get();
  const SF_INFO& in_info = source.info;
  const auto channels = static_cast<std::size_t>(in_info.channels);
  const std::size_t block_frames = std::max<std::size_t>(1, read_samples / channels);
  const bool resample = in_info.samplerate != target_frame_rate;
  if (resample && pieces != nullptr && seeks_exactly(in_info.format) &&
      in_info.frames >= shortest_split_seconds * in_info.samplerate) {
    const unsigned helping = helpers();
    const std::optional<resampling_period> period = helping > 0 ? period_of(in_info.samplerate) : std::nullopt;
    std::vector<std::int64_t> bounds;
    if (period) bounds = piece_bounds(in_info, *period, helping + 1);
    if (!bounds.empty()) {
      pcm_writer writer{out, target_label, {at_least(blocks.pcm, pcm_buffer_samples), pcm_buffer_samples}};
      const auto clip = std::make_shared<long_clip>(*pieces, in_info, *period, std::move(bounds),
                                                    3 * helping + 2, source_label, stop);
      offer_work(clip);
      try {
        clip->run(writer);
      } catch (...) {
        withdraw_work(*clip);
        clip->close();
        throw;
      }
      withdraw_work(*clip);
      clip->close();
      writer.flush();
      return;
    }
  }
  soxr_handle resampler;
  if (resample) resampler = make_resampler(in_info.samplerate, source_label);

  const std::size_t out_capacity = resample ? resampled_capacity(in_info.samplerate) : 0;

  float* const mono = at_least(blocks.mono, block_frames);
  const sample_read read = read_for(in_info.format);
  const std::span<float> resampled(resample ? at_least(blocks.resampled, out_capacity) : nullptr,
                                   resample ? out_capacity : 0);
  pcm_writer writer{out, target_label, {at_least(blocks.pcm, pcm_buffer_samples), pcm_buffer_samples}};

  const auto process = [&](const float* input, std::size_t frames) {
    resample_block(resampler.get(), input, frames, resampled, source_label,
                   [&](std::size_t produced) { writer.write(resampled.data(), produced); });
  };

  // Never past the frames the source holds (see accept_source).
  sf_count_t left = in_info.frames;
  while (left > 0) {
    if (stop && stop()) fail("conversion of clip " + source_label + " stopped");
    const sf_count_t want = std::min(left, static_cast<sf_count_t>(block_frames));
    const sf_count_t got = read_mono(in, read, in_info.channels, want, blocks.frames, mono);
    if (got <= 0) break;
    left -= got;
    const auto frames = static_cast<std::size_t>(got);
    if (resample)
      process(mono, frames);
    else
      writer.write(mono, frames);
  }
  if (sf_error(in) != SF_ERR_NO_ERROR)
    fail("cannot decode clip " + source_label + ": " + sf_strerror(in));
  // libsndfile sees a failed read as the end of the data: the read that
  // failed is named where the conversion fails (see convert_bytes).
  if (left > 0) fail("cannot decode clip " + source_label + ": its samples end early");
  if (resample) process(nullptr, 0);
  writer.flush();
}

void close_target(sndfile_handle& out, byte_sink& sink, const std::string& target_label) {
  const int error = close_checked(out);
  flush_sink(sink);
  if (error != SF_ERR_NO_ERROR)
    fail("cannot write clip " + target_label + ": " + sf_error_number(error));
}

}  // namespace clipcorpus
