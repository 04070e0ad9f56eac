// Faults injected into end-to-end runs of the built binary: file-size limits,
// sources that can't be read, an output folder that can't be created, a
// broken standard output, and damaged sources. Each run must end with
// status 1 and a message naming the path, never by a signal, with no
// partial clip under a clip's name, earlier targets intact and exactly the
// list files that the failure rules allow.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/stat.h>
// Mounting is Linux's own; CLIPCORPUS_POSIX_ONLY is the check of
// tools/check-posix-only.sh.
#if defined(__linux__) && !defined(CLIPCORPUS_POSIX_ONLY)
#define CLIPCORPUS_MOUNTS 1
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/platform.hpp"
#include "fuzz/seeds.hpp"
#include "intake/clip_conversion.hpp"
#include "tools/memory_conversion.hpp"
#include "tests/run_fixture.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using namespace testing;

std::string as_string(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string small_clip() {
  return as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 10},
                                       samples::speech_like(44100, 3)));
}

// Rows of a table that cannot run here. Each is named with its reason, and
// once every other row has run the test is reported skipped with them all.
struct row_skips {
  std::string reasons;
  void add(const std::string& row, const std::string& reason) {
    reasons += (reasons.empty() ? "" : "; ") + row + ": " + reason;
  }
};
#define SKIP_IF_ROWS_SKIPPED(skips) \
  if (!(skips).reasons.empty()) GTEST_SKIP() << "rows skipped: " << (skips).reasons

// Why the unprivileged user cannot start the built program: the first
// folder above it that the user may not enter.
std::string why_unprivileged_cannot_run() {
  const std::string user_name = "user " + std::to_string(unprivileged_uid);
  std::filesystem::path folder = std::filesystem::absolute(CLIPCORPUS_BINARY).parent_path();
  std::vector<std::filesystem::path> folders;
  for (; folder != folder.root_path() && !folder.empty(); folder = folder.parent_path())
    folders.push_back(folder);
  folders.push_back(folder);
  for (auto at = folders.rbegin(); at != folders.rend(); ++at) {
    struct stat status {};
    if (::stat(at->c_str(), &status) != 0) continue;
    if ((status.st_mode & S_IXOTH) != 0 || status.st_uid == unprivileged_uid) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "the build is under " + quoted(*at) + " (mode " + mode + "), which " + user_name +
           " may not enter; build in a clone that every user may reach, or give others search "
           "rights on that folder, to run it";
  }
  return "the built program does not run as " + user_name;
}

class Fault : public run_fixture {
 protected:
  /// What converting the source `name` gives, done in this process.
  std::string reference_target(const std::string& name) {
    const std::filesystem::path target = reference.path() / name;
    convert_clip(user_folder() / name, target);
    return read_file(target);
  }

  // Permissions stop only an unprivileged user: as root the child drops to
  // one. A child that can't run as that user is a skip with the reason,
  // in `unreachable`, not a pass.
  child_result run_unprivileged(child_options options = {}) {
    give_to_unprivileged(folder.path());
    options.unprivileged = true;
    child_result result = run_with(options);
    if (result.status == 125 || result.status == 127) unreachable = why_unprivileged_cannot_run();
    return result;
  }

  scratch_folder reference;
  std::string unreachable;
};

// The limit falls on one list file at a time: every line of these lists is
// the same, so the shuffle cannot move bytes from one file to another. The
// clip's target is 54 bytes, below every limit. The test list is empty and
// no limit can stop it; the last row shows that a limit that the largest
// file just fits stops nothing.
TEST_F(Fault, FileSizeLimitOnEachListFile) {
  const std::string text(100, 't');
  const std::string list_line = "filelists/wavs/a.wav|" + text + "\n";  // 122 bytes
  const std::string csv_line = "a|" + text + "\n";                     // 103 bytes
  struct row {
    std::size_t items;
    long limit;
    std::size_t failing;  // index into list_names; 4 when nothing fails
    strings finished;     // contents of the list files before the failing one
  };
  const row rows[] = {
      {2, 121, 0, {}},
      {1, 121, 1, {""}},
      {2, 205, 3, {list_line, list_line, ""}},
      {2, 206, 4, {list_line, list_line, "", csv_line + csv_line}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("limit " + std::to_string(r.limit) + " on " + std::to_string(r.items) + " items");
    std::filesystem::remove_all(folder / "filelists");
    source("a.wav", small_clip());
    std::string lines;
    for (std::size_t i = 0; i < r.items; ++i) lines += "a.wav|" + text + "\n";
    metadata(lines);

    const child_result result = run_with({.file_size_limit = r.limit});
    const bool fails = r.failing < list_names.size();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, fails ? 1 : 0);
    EXPECT_EQ(result.err, fails ? "clipcorpus: cannot write file 'filelists/" +
                                      list_names[r.failing] + "': File too large\n" + left_line
                                : "");
    const std::size_t started = fails ? r.failing + 1 : list_names.size();
    EXPECT_EQ(lines_of(result.out),
              concat({path_lines, converting(strings(r.items, "a.wav")), generating(started)}));
    strings expected_tree(list_names.begin(), list_names.begin() + static_cast<long>(started));
    expected_tree.insert(expected_tree.end(), {"wavs/", "wavs/a.wav"});
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(output_tree(), expected_tree);
    for (std::size_t i = 0; i < r.finished.size(); ++i)
      EXPECT_EQ(output(list_names[i]), r.finished[i]) << list_names[i];
    EXPECT_EQ(output("wavs/a.wav"), reference_target("a.wav"));
  }
}

TEST_F(Fault, FileSizeLimitOnAClipKeepsEarlierTargetsIntact) {
  source("a.wav", small_clip());
  source("b.wav", small_clip());
  source("big.wav", as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100},
                                                  samples::speech_like(44100, 5))));
  source("c.wav", small_clip());
  metadata("a.wav|one\nb.wav|two\nbig.wav|three\nc.wav|four\n");
  const child_result result = run_with({.file_size_limit = 8192});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "b.wav", "big.wav"})}));
  EXPECT_EQ(result.err.rfind("clipcorpus: cannot write clip 'filelists/wavs/big.wav': ", 0), 0u)
      << result.err;
  // No temporary is left, c.wav is not there although it may have been
  // converted alongside, and no list file is written.
  EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav", "wavs/b.wav"}));
  EXPECT_EQ(output("wavs/a.wav"), reference_target("a.wav"));
  EXPECT_EQ(output("wavs/b.wav"), reference_target("b.wav"));
}

// Permissions stop only an unprivileged user.
using UnprivilegedFault = Fault;

TEST_F(UnprivilegedFault, UnreadableMetadataFile) {
  metadata("a.wav|one\n");
  ::chmod((user_folder() / (user + "-metadata.txt")).c_str(), 0);
  const child_result result = run_unprivileged();
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), path_lines);
  EXPECT_EQ(result.err,
            "clipcorpus: cannot open metadata file 'audio_files/4d1c2f/4d1c2f-metadata.txt': "
            "Permission denied\n" + left_line);
  EXPECT_EQ(output_tree(), strings{"wavs/"});
}

TEST_F(UnprivilegedFault, UnreadableClip) {
  source("a.wav", small_clip());
  source("b.wav", small_clip());
  source("c.wav", small_clip());
  metadata("a.wav|one\nb.wav|two\nc.wav|three\n");
  ::chmod((user_folder() / "b.wav").c_str(), 0);
  const child_result result = run_unprivileged();
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "b.wav"})}));
  EXPECT_EQ(result.err,
            "clipcorpus: cannot open clip 'audio_files/4d1c2f/b.wav': Permission denied\n" + left_line);
  EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
  EXPECT_EQ(output("wavs/a.wav"), reference_target("a.wav"));
}

// filelists is created by the run itself; with a umask that takes away the
// owner's write bit it comes out read-only, and filelists/wavs can't be
// made in it.
TEST_F(UnprivilegedFault, WavsFolderCannotBeCreated) {
  source("a.wav", small_clip());
  metadata("a.wav|one\n");
  const child_result result = run_unprivileged({.umask = 0222});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "clipcorpus: cannot create folder 'filelists/wavs': Permission denied\n" + left_line);
  EXPECT_EQ(output_tree(), strings{});
}

TEST_F(Fault, FifoUnderAClipNameIsSkippedNotRead) {
  // Opening a FIFO for reading would wait forever for a writer.
  ASSERT_EQ(::mkfifo((user_folder() / "pipe.wav").c_str(), 0644), 0);
  source("a.wav", small_clip());
  metadata("pipe.wav|never\na.wav|one\n");
  const child_result result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav"}), generating(4)}));
}

TEST_F(Fault, StandardOutputIsABrokenPipe) {
  source("a.wav", small_clip());
  metadata("a.wav|one\n");
  const child_result result = run_with({.stdout_broken_pipe = true});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "clipcorpus: cannot write to standard output: Broken pipe\n" + left_line);
  EXPECT_EQ(output_tree(), strings{"wavs/"});
}

// Damaged sources between two good ones: the run stops at the damaged one.
TEST_F(Fault, DamagedHeadersStopTheRunAtTheirClip) {
  const auto clip_of = [](int format, int rate, int channels) {
    return as_string(samples::clip_bytes({format, rate, channels, 2000},
                                         samples::speech_like(rate, 9)));
  };
  const std::string pcm16 = clip_of(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2);
  const std::string flt = clip_of(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 2);
  const std::string ima = clip_of(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 16000, 2);
  const std::string ms = clip_of(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 16000, 2);
  const std::string gsm = clip_of(SF_FORMAT_WAV | SF_FORMAT_GSM610, 16000, 1);
  const std::size_t pcm16_data = *fuzz::find_chunk(pcm16, "data");
  using fuzz::with_fmt_field;
  struct row {
    const char* what;
    std::string bytes;
  };
  const row rows[] = {
      {"empty", ""},
      {"cut in the RIFF header", pcm16.substr(0, 10)},
      {"cut in the format chunk", pcm16.substr(0, 30)},
      {"cut before the data chunk", pcm16.substr(0, pcm16_data)},
      {"cut in the data chunk's header", pcm16.substr(0, pcm16_data + 6)},
      {"float cut in its PEAK chunk", flt.substr(0, 60)},
      {"IMA ADPCM cut in its format chunk", ima.substr(0, 28)},
      {"0 channels", with_fmt_field(pcm16, fuzz::fmt_channels, 0)},
      {"65535 channels", with_fmt_field(pcm16, fuzz::fmt_channels, 0xFFFF)},
      {"1025 channels", with_fmt_field(pcm16, fuzz::fmt_channels, 1025)},
      {"IMA ADPCM with 300 channels", with_fmt_field(ima, fuzz::fmt_channels, 300)},
      {"frame rate 0", with_fmt_field(pcm16, fuzz::fmt_frame_rate, 0)},
      {"frame rate 1", with_fmt_field(pcm16, fuzz::fmt_frame_rate, 1)},
      {"frame rate 999", with_fmt_field(pcm16, fuzz::fmt_frame_rate, 999)},
      {"frame rate 768001", with_fmt_field(pcm16, fuzz::fmt_frame_rate, 768001)},
      {"frame rate 2^32-1", with_fmt_field(pcm16, fuzz::fmt_frame_rate, 0xFFFFFFFFu)},
      {"0 bits per sample", with_fmt_field(pcm16, fuzz::fmt_bits, 0)},
      {"65535 bits per sample", with_fmt_field(pcm16, fuzz::fmt_bits, 0xFFFF)},
      {"IMA ADPCM block align 0", with_fmt_field(ima, fuzz::fmt_block_align, 0)},
      {"IMA ADPCM block align 65535", with_fmt_field(ima, fuzz::fmt_block_align, 0xFFFF)},
      {"IMA ADPCM 0 samples per block", with_fmt_field(ima, fuzz::fmt_samples_per_block, 0)},
      {"IMA ADPCM 65535 samples per block",
       with_fmt_field(ima, fuzz::fmt_samples_per_block, 0xFFFF)},
      {"MS ADPCM block align 0", with_fmt_field(ms, fuzz::fmt_block_align, 0)},
      {"MS ADPCM block align 65535", with_fmt_field(ms, fuzz::fmt_block_align, 0xFFFF)},
      {"MS ADPCM 0 samples per block", with_fmt_field(ms, fuzz::fmt_samples_per_block, 0)},
      {"MS ADPCM 65535 samples per block",
       with_fmt_field(ms, fuzz::fmt_samples_per_block, 0xFFFF)},
      {"GSM 6.10 block align 0", with_fmt_field(gsm, fuzz::fmt_block_align, 0)},
      {"GSM 6.10 block align 65535", with_fmt_field(gsm, fuzz::fmt_block_align, 0xFFFF)},
      {"unknown format tag", with_fmt_field(pcm16, fuzz::fmt_format_tag, 0x1234)},
      // libsndfile would hand the bytes to an MPEG decoder that writes to stderr.
      {"MPEG format tag", with_fmt_field(ms, fuzz::fmt_format_tag, 0x55)},
      {"MPEG format tag after 5000 JUNK chunks",
       fuzz::with_empty_chunks_first(with_fmt_field(ms, fuzz::fmt_format_tag, 0x55), 5000)},
      {"MPEG Layer III format tag after 5000 JUNK chunks",
       fuzz::with_empty_chunks_first(with_fmt_field(ms, fuzz::fmt_format_tag, 0x50), 5000)},
      {"bare MPEG frame sync", "\xFF\xFB\x90\x64" + std::string(3000, '\x5A')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(folder / "filelists");
    source("a.wav", small_clip());
    source("b.wav", r.bytes);
    source("c.wav", small_clip());
    metadata("a.wav|one\nb.wav|two\nc.wav|three\n");
    const child_result result = run();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "b.wav"})}));
    EXPECT_EQ(result.err.rfind("clipcorpus: cannot decode clip 'audio_files/4d1c2f/b.wav': ", 0),
              0u)
        << result.err;
    // One reason, what to do about the clip, and what to do about filelists.
    EXPECT_TRUE(result.err.ends_with(refused_clip_step + left_line)) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
    EXPECT_EQ(output("wavs/a.wav"), reference_target("a.wav"));
  }
}

struct decoded {
  SF_INFO info{};
  std::vector<short> samples;
};

decoded decode(const std::filesystem::path& path) {
  decoded result;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
  if (file == nullptr) return result;
  result.samples.resize(static_cast<std::size_t>(result.info.frames * result.info.channels));
  result.samples.resize(static_cast<std::size_t>(
      sf_readf_short(file, result.samples.data(), result.info.frames) * result.info.channels));
  sf_close(file);
  return result;
}

std::uint32_t le16(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
}

// A recorder stopped hard leaves a data chunk that claims more than the
// file holds. The clip converts as far as its data goes, and not a frame
// further: at 22050 nothing is resampled, so the target must be the first
// frames of what the whole clip gives (a frame made up from missing bytes
// would differ), and at least the frames of the whole blocks (or frames)
// that the bytes hold.
TEST_F(Fault, DataChunkClaimingMoreThanTheFileHolds) {
  std::vector<int> encodings = samples::wav_encodings();
  encodings.insert(encodings.end(), {SF_FORMAT_NMS_ADPCM_16, SF_FORMAT_NMS_ADPCM_32});
  for (const int encoding : encodings) {
    const std::string name = samples::encoding_name(encoding);
    SCOPED_TRACE(name);
    const std::string whole = as_string(samples::clip_bytes(
        {SF_FORMAT_WAV | encoding, 22050, 1, 5000}, samples::speech_like(22050, 4)));
    const std::size_t data = *fuzz::find_chunk(whole, "data") + 8;
    for (const double kept : {0.0, 0.25, 0.5, 0.77}) {
      SCOPED_TRACE("keeping " + std::to_string(kept) + " of the data");
      std::filesystem::remove_all(folder / "filelists");
      const auto present =
          static_cast<std::size_t>(static_cast<double>(whole.size() - data) * kept) | 1u;
      source("whole.wav", whole);
      source("cut.wav", whole.substr(0, data + present));
      metadata("whole.wav|whole\ncut.wav|cut\n");
      const child_result result = run();
      ASSERT_EQ(result.status, 0) << result.err;

      const decoded from_whole = decode(folder / "filelists/wavs/whole.wav");
      const decoded from_cut = decode(folder / "filelists/wavs/cut.wav");
      EXPECT_EQ(from_cut.info.samplerate, 22050);
      EXPECT_EQ(from_cut.info.channels, 1);
      const std::size_t fmt = *fuzz::find_chunk(whole, "fmt ") + 8;
      const std::size_t block_align = le16(whole, fmt + fuzz::fmt_block_align);
      const std::size_t whole_blocks = present / block_align;
      const std::size_t frames_per_block =
          block_align * from_whole.samples.size() / (whole.size() - data);
      ASSERT_LE(from_cut.samples.size(), from_whole.samples.size());
      EXPECT_GE(from_cut.samples.size() + frames_per_block, whole_blocks * frames_per_block);
      EXPECT_TRUE(std::equal(from_cut.samples.begin(), from_cut.samples.end(),
                             from_whole.samples.begin()));
    }
  }
}

TEST_F(Fault, DataChunkClaimingMoreIsResampledToItsLength) {
  const std::string whole = as_string(samples::clip_bytes(
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100}, samples::speech_like(44100, 2)));
  const std::size_t data = *fuzz::find_chunk(whole, "data") + 8;
  for (const std::uint32_t claimed : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
    std::filesystem::remove_all(folder / "filelists");
    source("cut.wav", fuzz::with_data_size(whole.substr(0, data + 4 * 10000 + 3), claimed));
    metadata("cut.wav|cut\n");
    const child_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NEAR(static_cast<double>(decode(folder / "filelists/wavs/cut.wav").samples.size()),
                5000.0, 1.0);
  }
}

}  // namespace
}  // namespace clipcorpus

namespace clipcorpus {
namespace {

// The system allows fewer threads than the run would start: the clips are
// converted all the same, on the threads there are. The limit counts the
// threads of the user the child runs as, the child's own among them.
TEST_F(UnprivilegedFault, FewerThreadsThanCpusStillConvertEverything) {
  if (::geteuid() != 0) GTEST_SKIP() << "a thread limit needs a user of its own to count";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtimes need threads of their own";
#endif
  row_skips skips;
  for (const long limit : {1L, 2L}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove_all(folder / "filelists");
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) source(name, small_clip());
    metadata("a.wav|one\nb.wav|two\nc.wav|three\n");
    unreachable.clear();
    const child_result result = run_unprivileged({.process_limit = limit});
    if (!unreachable.empty()) {
      skips.add(std::to_string(limit) + " threads", unreachable);
      continue;
    }
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines_of(result.out),
              concat({path_lines, converting({"a.wav", "b.wav", "c.wav"}), generating(4)}));
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      EXPECT_EQ(output(std::string("wavs/") + name), reference_target(name)) << name;
  }
  SKIP_IF_ROWS_SKIPPED(skips);
}

// A WAV header over a sparse gigabyte of silence: a clip that takes long
// to convert and no time to make.
void write_long_clip(const std::filesystem::path& path) {
  std::string bytes = as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 2},
                                                    samples::speech_like(48000, 1)));
  const std::uint32_t data_size = 1u << 30;
  bytes = fuzz::with_data_size(bytes, data_size);
  fuzz::put_le(bytes, 4, 4, static_cast<std::uint32_t>(*fuzz::find_chunk(bytes, "data")) + data_size);
  write_file(path, bytes);
  std::filesystem::resize_file(path, *fuzz::find_chunk(bytes, "data") + 8 + data_size);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // their runtimes take no address-space limit nor preload
#else
constexpr bool sanitized = false;
#endif

#ifdef CLIPCORPUS_FAULT_HOOKS
// Faults that the hooks put at a chosen point of the run.
class HookedFault : public Fault {
 protected:
  void SetUp() override {
    Fault::SetUp();
    if (sanitized) GTEST_SKIP() << "the sanitizers' runtimes must come first in the process";
  }
};

// An interrupt while a clip is being converted removes its temporary, says
// which signal ended the run, ends the run by that signal (so that a shell
// loop around it stops too), and leaves every clip already in place: also
// when the system gives the run no thread beyond its own (an address-space
// limit too small for a thread's stack, or a process limit). The signal
// goes out once the long clip's line is out and while a temporary exists.
TEST_F(HookedFault, InterruptRemovesTemporariesAndKeepsFinishedClips) {
  write_long_clip(user_folder() / "long.wav");
  source("a.wav", small_clip());
  metadata("a.wav|one\nlong.wav|two\na.wav|three\n");
  struct row {
    int signal;
    const char* name;
    const char* limit;
    child_options options;
  };
  const row rows[] = {
      {SIGINT, "SIGINT", "no limit", {}},
      {SIGTERM, "SIGTERM", "no limit", {}},
      {SIGHUP, "SIGHUP", "no limit", {}},
      {SIGTERM, "SIGTERM", "16 MiB of address space", {.memory_limit = 16L << 20}},
      {SIGTERM, "SIGTERM", "one process", {.process_limit = 1, .unprivileged = true}},
  };
  row_skips skips;
  for (row r : rows) {
    const std::string what = std::string(r.name) + ", " + r.limit;
    SCOPED_TRACE(what);
    if (r.options.unprivileged && ::geteuid() != 0) {
      skips.add(what, "a process limit needs a user of its own to count");
      continue;
    }
    std::filesystem::remove_all(folder / "filelists");
    r.options.hook_cues = {"CLIPCORPUS_HOOK_SIGNAL_WITH_PART=" + std::to_string(r.signal) + ",long.wav..."};
    unreachable.clear();
    const child_result result = r.options.unprivileged ? run_unprivileged(r.options) : run_with(r.options);
    if (!unreachable.empty()) {
      skips.add(what, unreachable);
      continue;
    }
    EXPECT_EQ(result.signal, r.signal);
    EXPECT_EQ(result.err, std::string("clipcorpus: interrupted by ") + r.name + "\n" + left_line);
    EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "long.wav"})}));
    EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
    EXPECT_EQ(output("wavs/a.wav"), reference_target("a.wav"));
  }
  SKIP_IF_ROWS_SKIPPED(skips);
}

// An interrupt while the output folders are being made says so too, and
// leaves what was made, as any failure after that point does.
TEST_F(HookedFault, InterruptWhileTheFoldersAreMade) {
  metadata("");
  struct row {
    int folders_made;
    strings tree;
  };
  for (const row& r : {row{1, {}}, row{2, {"wavs/"}}}) {
    SCOPED_TRACE(r.folders_made);
    std::filesystem::remove_all(folder / "filelists");
    const child_result result = run_with(
        {.hook_cues = {"CLIPCORPUS_HOOK_SIGNAL_AT_MKDIR=" + std::to_string(SIGINT) + "," +
                       std::to_string(r.folders_made)}});
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.err, "clipcorpus: interrupted by SIGINT\n" + left_line);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "filelists"));
    EXPECT_EQ(output_tree(), r.tree);
  }
}

// Out of memory just after a temporary is created leaves no temporary: its
// name was registered before the file was made.
TEST_F(HookedFault, OutOfMemoryJustAfterATemporaryIsCreated) {
  source("a.wav", small_clip());
  metadata("a.wav|one\n");
  for (const bool one_cpu : {false, true}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    std::filesystem::remove_all(folder / "filelists");
    const child_result result = run_with(
        {.one_cpu = one_cpu, .hook_cues = {"CLIPCORPUS_HOOK_FAIL_ALLOCATION_AFTER_PART=1"}});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "clipcorpus: cannot convert clip 'audio_files/4d1c2f/a.wav': out of memory\n" + left_line);
    EXPECT_EQ(output_tree(), strings{"wavs/"});
  }
}

// What the interrupt handler reads is changed with interrupts held, and
// such a change holds no allocation: the handler may interrupt a thread
// that holds the allocator's lock. Every path of a temporary: created and
// committed, removed when a clip before it fails, left to the handler.
TEST_F(HookedFault, NoAllocationWhileTheInterruptIsHeldOff) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) source(name, small_clip());
  source("bad.wav", "RIFF, but not a WAV file at all");
  write_long_clip(user_folder() / "long.wav");
  struct row {
    const char* what;
    std::string metadata;
    std::string cue;
    int status;
    int signal;
  };
  const row rows[] = {
      {"a run that succeeds", "a.wav|1\nb.wav|2\nc.wav|3\nd.wav|4\ne.wav|5\n", "", 0, 0},
      {"a failure with clips converted ahead", "a.wav|1\nbad.wav|2\nb.wav|3\nc.wav|4\nd.wav|5\n", "", 1, 0},
      {"an interrupt", "a.wav|1\nlong.wav|2\nb.wav|3\nc.wav|4\n",
       "CLIPCORPUS_HOOK_SIGNAL_WITH_PART=15,long.wav...", -1, SIGTERM},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(folder / "filelists");
    metadata(r.metadata);
    child_options options{.hook_cues = {"CLIPCORPUS_HOOK_ABORT_ON_HELD_ALLOCATION=1"}};
    if (!r.cue.empty()) options.hook_cues.push_back(r.cue);
    const child_result result = run_with(options);
    EXPECT_EQ(result.err.find("fault hooks:"), std::string::npos) << result.err;
    EXPECT_EQ(result.signal, r.signal);
    EXPECT_EQ(result.status, r.status);
    const strings tree = output_tree();
    EXPECT_TRUE(std::none_of(tree.begin(), tree.end(),
                             [](const std::string& entry) { return entry.ends_with(".part"); }));
  }
}

// Once the run has its status, an interrupt changes nothing: neither the
// status nor standard error, where a failed run has its one report.
TEST_F(HookedFault, InterruptAfterTheStatusIsSettledChangesNothing) {
  source("a.wav", small_clip());
  struct row {
    const char* what;
    std::string cue;
    std::string metadata;
    int status;
    std::string err;
  };
  const row rows[] = {
      {"after a successful run", "CLIPCORPUS_HOOK_SIGNAL_AT_EXIT=15", "a.wav|one\n", 0, ""},
      {"at the report of a failed run", "CLIPCORPUS_HOOK_SIGNAL_AT_REPORT=15",
       "a.wav|one\nbad.wav|two\n", 1, "clipcorpus: cannot decode clip 'audio_files/4d1c2f/bad.wav': "},
      {"at the report of a failed run, SIGINT", "CLIPCORPUS_HOOK_SIGNAL_AT_REPORT=2",
       "a.wav|one\nbad.wav|two\n", 1, "clipcorpus: cannot decode clip 'audio_files/4d1c2f/bad.wav': "},
  };
  source("bad.wav", "RIFF, but not a WAV file at all");
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(folder / "filelists");
    metadata(r.metadata);
    const child_result result = run_with({.hook_cues = {r.cue}});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, r.status);
    EXPECT_EQ(result.err.substr(0, r.err.size()), r.err);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), r.status == 0 ? 0 : 2)
        << result.err;
  }
}

// Status 0 means the corpus is on disk, and the run flushes what it wrote
// alone: each clip once it has its name, each list, and then the folders
// that hold their names; never the whole file system.
TEST_F(HookedFault, TheCorpusIsFlushedBeforeSuccess) {
  source("a.wav", small_clip());
  source("b.wav", small_clip());
  metadata("a.wav|one\nb.wav|two\n");
  const std::filesystem::path log = reference.path() / "calls.log";
  const child_result result = run_with({.hook_cues = {"CLIPCORPUS_HOOK_LOG=" + log.string()}});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string base = std::filesystem::canonical(folder.path()).string();
  strings calls;
  for (const std::string& line : lines_of(read_file(log))) {
    std::string call;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(base, from)) != std::string::npos; from = at + base.size())
      call.append(line, from, at - from).append(".");
    calls.push_back(call.append(line, from));
  }
  const auto first = [&calls](const std::string& call) {
    const auto at = std::find(calls.begin(), calls.end(), call);
    return at == calls.end() ? -1L : static_cast<long>(at - calls.begin());
  };
  const auto last = [&calls](const std::string& start) {
    long found = -1;
    for (long i = 0; i < static_cast<long>(calls.size()); ++i)
      if (calls[static_cast<std::size_t>(i)].starts_with(start)) found = i;
    return found;
  };
  const auto last_rename_onto = [&calls](const std::string& name) {
    long found = -1;
    for (long i = 0; i < static_cast<long>(calls.size()); ++i) {
      const std::string& call = calls[static_cast<std::size_t>(i)];
      if (call.starts_with("rename ") && call.ends_with(" " + name)) found = i;
    }
    return found;
  };
  long last_file_flush = -1;
  for (const char* clip : {"a.wav", "b.wav"}) {
    SCOPED_TRACE(clip);
    const std::string name = std::string("./filelists/wavs/") + clip;
    const long renamed = last_rename_onto(name);
    EXPECT_GE(renamed, 0);
    EXPECT_GT(last("fsync " + name), renamed);
    last_file_flush = std::max(last_file_flush, last("fsync " + name));
  }
  for (const std::string& list : list_names) {
    SCOPED_TRACE(list);
    EXPECT_GT(first("fsync ./filelists/" + list), first("create ./filelists/" + list));
    last_file_flush = std::max(last_file_flush, last("fsync ./filelists/" + list));
  }
  for (const char* each : {"./filelists/wavs", "./filelists", "."}) {
    SCOPED_TRACE(each);
    const long flushed = first(std::string("fsync ") + each);
    EXPECT_GT(flushed, last("rename ")) << "a name changed after its folder was flushed";
    EXPECT_GT(flushed, last_file_flush) << "a folder flushed before the files under it";
  }
  EXPECT_EQ(last("syncfs "), -1) << "the whole file system was flushed";
  const std::string& final_call = calls.back();
  EXPECT_TRUE(final_call == "fsync ./filelists/wavs" || final_call == "fsync ./filelists" ||
              final_call == "fsync .")
      << "written after the flush: " << final_call;
}

// A failed flush of one of the run's files fails the run, naming it.
TEST_F(HookedFault, AFailedFlushFailsTheRun) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) source(name, small_clip());
  metadata("a.wav|one\nb.wav|two\nc.wav|three\n");
  struct row {
    const char* failing;
    std::string err;
  };
  const row rows[] = {
      {"wavs/b.wav", "clipcorpus: cannot flush file 'filelists/wavs/b.wav': Input/output error\n"},
      {"metadata.csv", "clipcorpus: cannot flush file 'filelists/metadata.csv': Input/output error\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.failing);
    std::filesystem::remove_all(folder / "filelists");
    const child_result result = run_with(
        {.hook_cues = {"CLIPCORPUS_HOOK_FAIL_FSYNC=" + std::to_string(EIO) + "," + r.failing}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, r.err + left_line);
  }
}
#endif  // CLIPCORPUS_FAULT_HOOKS

// A small file system of its own (a tmpfs, as root where mounts are
// allowed) as the working folder, the user's clips reached through a link.
class small_disk {
 public:
  small_disk(const std::filesystem::path& clips, const char* size) {
#ifdef CLIPCORPUS_MOUNTS
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (mounted_) std::filesystem::create_directory_symlink(clips, folder_ / "audio_files");
#else
    static_cast<void>(clips);
    static_cast<void>(size);
#endif
  }
  ~small_disk() {
#ifdef CLIPCORPUS_MOUNTS
    if (mounted_) ::umount(folder_.path().c_str());
#endif
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  scratch_folder folder_;
  bool mounted_ = false;
};

// Under a limit of resources that clips converted side by side share, the
// run ends exactly as a run one clip at a time ends: the same status, the
// same lines, the same message and the same clips in place.
TEST_F(Fault, ResourceLimitEndsTheRunAsOneClipAtATimeDoes) {
  if (clipcorpus::platform::usable_cpu_count() < 2) GTEST_SKIP() << "one CPU: nothing runs side by side";
  strings names;
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::string("c").append(std::to_string(i)).append(".wav");
    names.push_back(name);
    lines += name + "|clip " + std::to_string(i) + "\n";
    source(name, as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 13230},
                                              samples::speech_like(44100, static_cast<std::uint32_t>(i)))));
  }
  metadata(lines);
  struct outcome {
    child_result result;
    strings tree;
    std::string contents;
  };
  const auto run_once = [&](const std::filesystem::path& where, child_options options) {
    std::filesystem::remove_all(where / "filelists");
    outcome got{run_clipcorpus(where, {user}, options), {}, {}};
    if (std::filesystem::exists(where / "filelists")) got.tree = tree(where / "filelists");
    for (const std::string& name : names)
      if (std::filesystem::exists(where / ("filelists/wavs/" + name)))
        got.contents += read_file(where / ("filelists/wavs/" + name));
    std::filesystem::remove_all(where / "filelists");
    return got;
  };
  // The least address space in which the run one clip at a time succeeds
  // here (it depends on the libraries' sizes): the memory rows lie around it.
  const auto least_memory_alone = [&] {
    long low = 4L << 20;    // fails: the libraries alone need more
    long high = 256L << 20; // succeeds
    while (high - low > (256L << 10)) {
      const long middle = (low + high) / 2;
      if (run_once(folder.path(), {.memory_limit = middle, .one_cpu = true}).result.status == 0)
        high = middle;
      else
        low = middle;
    }
    return high;
  };
  struct row {
    std::string what;
    long open_files;
    const char* disk;     // the size of a small disk to run on, or none
    long memory_above;    // address space beyond the least a run alone needs; or none
  };
  constexpr long none = LONG_MIN;
  const row rows[] = {
      {"6 open files", 6, nullptr, none},
      {"7 open files", 7, nullptr, none},
      {"a disk of 272 KiB", -1, "272k", none},
      {"1 MiB less memory than a run alone needs", -1, nullptr, -(1L << 20)},
      {"the memory a run alone needs", -1, nullptr, 0},
      {"that and a thread's default stack of 8 MiB", -1, nullptr, 8L << 20},
      {"that and 24 MiB", -1, nullptr, 24L << 20},
  };
  row_skips skips;
  long least_memory = -1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The sanitizers' runtimes need descriptors of their own to check
    // memory, and take no address-space limit.
    if ((r.open_files >= 0 || r.memory_above != none) && sanitized) {
      skips.add(r.what, "the sanitizers' runtimes need more than the limit leaves");
      continue;
    }
    std::optional<small_disk> disk;
    if (r.disk != nullptr) {
      disk.emplace(folder / "audio_files", r.disk);
      if (!disk->mounted()) {
        skips.add(r.what, "mounting a small disk is not allowed here (it needs root)");
        continue;
      }
    }
    const std::filesystem::path where = disk ? disk->path() : folder.path();
    child_options options{.open_file_limit = r.open_files};
    if (r.memory_above != none) {
      if (least_memory < 0) least_memory = least_memory_alone();
      options.memory_limit = least_memory + r.memory_above;
    }
    options.one_cpu = true;
    const outcome alone = run_once(where, options);
    // The limit does stop a run one clip at a time on the small disk, and
    // below the least memory.
    if (disk || (r.memory_above != none && r.memory_above < 0)) {
      EXPECT_EQ(alone.result.status, 1);
    }
    options.one_cpu = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const outcome all = run_once(where, options);
      EXPECT_EQ(all.result.signal, 0);
      EXPECT_EQ(all.result.status, alone.result.status);
      EXPECT_EQ(all.result.err, alone.result.err);
      EXPECT_EQ(all.result.out, alone.result.out);
      EXPECT_EQ(all.tree, alone.tree);
      EXPECT_TRUE(all.contents == alone.contents);
    }
  }
  SKIP_IF_ROWS_SKIPPED(skips);
}

}  // namespace
}  // namespace clipcorpus
