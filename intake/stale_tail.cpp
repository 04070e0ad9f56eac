/*
 * Grows a WAV plan whose declared data size stops short of bytes that follow it. A probe copy of
 * the plan spans the last frames before the declared end plus the walk's tail, and its canonical
 * view is opened through libsndfile under the shared open lock and decoded to mono. The first tail
 * window must join the recording's end; a tail_verdict then judges windows of the tail. Only when
 * frames are taken are the plan's frames and bytes grown and mend_tail_taken set.
 */
#include "intake/stale_tail.hpp"

#include <sndfile.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "intake/mono_reader.hpp"
#include "intake/recording_tail.hpp"
#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_handle.hpp"
#include "intake/sndfile_lock.hpp"
#include "intake/wav_view.hpp"

namespace clipcorpus {

namespace {

// The recording's end the junction is judged against.
constexpr std::uint64_t recording_frames = 2048;

// Where decoding may start without the frames before: a frame, or a block
// of a codec whose blocks stand alone. 0: only at the start of the data.
std::uint64_t unit_frames(const wav_format& format) {
  // A format whose frames have a fixed byte size can start at any frame; IMA and MS ADPCM blocks
  // decode alone, so a block is the unit.
  if (frame_bytes(format) > 0) return 1;
  if (format.encoding == tag_ima_adpcm || format.encoding == tag_ms_adpcm) return format.samples_per_block;
  return 0;
}

// The bytes of one unit: a frame, or else a block.
std::uint64_t unit_bytes(const wav_format& format) {
  const std::uint64_t frame = frame_bytes(format);
  return frame > 0 ? frame : format.block_align;
}

}  // namespace

void take_continuing_tail(wav_plan& plan, const read_function& read, std::span<char> read_block) {
  if (!plan.tail || !plan.frames || plan.wide_pcm) return;
  const wav_format& format = plan.format;
  const std::uint64_t unit = unit_frames(format);
  const std::uint64_t declared = *plan.frames;

  // The samples and the tail as one stretch, from a unit some frames before
  // the declared end (or from the start, for a codec that carries state).
  wav_plan probe = plan;
  probe.tail.reset();
  const std::uint64_t end = plan.tail->offset + plan.tail->bytes;
  // Example: 10000 declared frames of PCM skip (10000 - 2048) / 1 = 7952 frames. With 505-frame
  // ADPCM blocks they skip 7952 / 505 = 15 blocks, so 7575 frames, and 2425 are decoded before the
  // end. A unit of 0 skips nothing.
  const std::uint64_t skipped_units =
      unit > 0 ? (declared - std::min(declared, recording_frames)) / unit : 0;
  probe.data_offset = plan.data_offset + skipped_units * unit_bytes(format);
  // The probe's data runs to the tail's end, so the view holds the tail as ordinary samples.
  probe.data_bytes = end - probe.data_offset;
  const frames_held held = frames_in(format, probe.data_bytes);
  if (!held.frames) return;
  probe.frames = held.frames;
  probe.fill_bytes = held.fill_bytes;
  // The declared frames the probe decodes before the tail; what it holds past them is the tail.
  const std::uint64_t before = declared - skipped_units * unit;
  if (*held.frames <= before) return;
  const std::uint64_t tail_frames = *held.frames - before;
  if (tail_frames < shortest_tail_frames) return;

  byte_source view = canonical_view(probe, read);
  view.buffer = read_block;
  SF_VIRTUAL_IO io = byte_source_io();
  SF_INFO info{};
  sndfile_handle file;
  {
    const std::lock_guard lock(sndfile_open_mutex());
    file.reset(sf_open_virtual(&io, SFM_READ, &info, &view));
  }
  if (!file) {
    // A failed read of `read` is kept in the view and passes through; any other refusal leaves the
    // plan as it is.
    if (view.failure) std::rethrow_exception(view.failure);
    return;
  }
  if (info.channels != format.channels || info.frames < static_cast<sf_count_t>(*held.frames)) return;

  frame_scratch scratch;
  const auto read_mono_part = [&](std::span<float> part) {
    return read_mono(file.get(), sample_read::as_float, info.channels, static_cast<sf_count_t>(part.size()),
                     scratch, part.data());
  };
  std::vector<float> recording(static_cast<std::size_t>(std::min(before, recording_frames)));
  // Frames before the recording's end that the junction does not need.
  std::vector<float> discard(4096);
  // Reads and drops frames until only the recording's last frames are left; a short read gives up.
  for (std::uint64_t left = before - recording.size(); left > 0;) {
    const std::span<float> part(discard.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, discard.size())));
    const sf_count_t got = read_mono_part(part);
    if (got <= 0) return;
    left -= static_cast<std::uint64_t>(got);
  }
  if (!recording.empty() &&
      read_mono_part(recording) != static_cast<sf_count_t>(recording.size()))
    return;

  std::vector<float> window(2 * tail_window_frames);
  tail_verdict verdict;
  // The first window must continue the recording's last frame, or nothing is taken.
  while (!verdict.ended() && verdict.judged() < tail_frames) {
    const std::size_t length = tail_window_length(verdict.judged(), static_cast<std::size_t>(tail_frames));
    const std::span<float> part(window.data(), length);
    if (read_mono_part(part) != static_cast<sf_count_t>(length)) break;
    if (verdict.judged() == 0 && !joins_recording(recording, part.front())) break;
    verdict.add(part);
  }
  // A failed read shows to libsndfile only as a short read, so it is rethrown here.
  if (view.failure) std::rethrow_exception(view.failure);
  const std::uint64_t taken = verdict.taken();
  if (taken == 0) return;

  plan.frames = declared + taken;
  // With fixed-size frames the bytes follow from the frames; a block codec keeps every byte up to
  // the tail's end, with the fill that frames_in counted.
  if (const std::uint64_t frame = frame_bytes(format); frame > 0) {
    plan.data_bytes = *plan.frames * frame;
  } else {
    plan.data_bytes = end - plan.data_offset;
    plan.fill_bytes = held.fill_bytes;
  }
  plan.mends |= mend_tail_taken;
}

}  // namespace clipcorpus
