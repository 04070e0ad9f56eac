// The WAV container as the program reads it: damaged headers that real
// writers leave behind convert exactly as the same file with a clean header,
// files with tags or chunks past their data keep their data size, and
// 64-bit integer PCM converts like 32-bit.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/sndfile_io.hpp"
#include "intake/wav_container.hpp"
#include "intake/source_acceptance.hpp"
#include "intake/wav_view.hpp"
#include "intake/clip_conversion.hpp"
#include "intake/sample_pipeline.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

std::uint32_t get_le(std::string_view bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return value;
}

std::string le(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// A RIFF file taken apart into its chunks, to be put together again with
// its header damaged the way a writer damages it.
struct chunk {
  std::string id;
  std::string body;
  std::uint32_t size;  ///< as written
  bool pad = true;     ///< an odd body is followed by its pad byte
};

std::vector<chunk> chunks_of(std::string_view wav) {
  std::vector<chunk> chunks;
  for (std::size_t offset = 12; offset + 8 <= wav.size();) {
    const std::uint32_t size = get_le(wav, offset + 4, 4);
    chunks.push_back({std::string(wav.substr(offset, 4)), std::string(wav.substr(offset + 8, size)), size});
    offset += 8 + size + (size & 1);
  }
  return chunks;
}

struct riff_file {
  std::vector<chunk> chunks;
  std::string before;  ///< bytes in front of "RIFF"
  std::string after;   ///< bytes past the RIFF size
  std::optional<std::uint32_t> riff_size;  ///< as written; the true size otherwise
};

std::string bytes_of(const riff_file& file) {
  std::string body = "WAVE";
  for (const chunk& c : file.chunks) {
    body += c.id + le(c.size, 4) + c.body;
    if ((c.body.size() & 1) && c.pad) body += '\0';
  }
  const std::uint32_t riff_size = file.riff_size.value_or(static_cast<std::uint32_t>(body.size()));
  return file.before + "RIFF" + le(riff_size, 4) + body + file.after;
}

std::size_t index_of(const riff_file& file, std::string_view id) {
  for (std::size_t i = 0; i < file.chunks.size(); ++i)
    if (file.chunks[i].id == id) return i;
  ADD_FAILURE() << "no " << id << " chunk";
  return 0;
}

chunk& data_of(riff_file& file) { return file.chunks[index_of(file, "data")]; }

void insert_before_data(riff_file& file, chunk c) {
  file.chunks.insert(file.chunks.begin() + static_cast<std::ptrdiff_t>(index_of(file, "data")),
                     std::move(c));
}

chunk metadata_chunk(const std::string& id, std::size_t size) {
  return {id, std::string(size, '\x07'), static_cast<std::uint32_t>(size)};
}

// The bytes of a block or frame: the whole header claims this much.
std::uint32_t first_block(const riff_file& file) {
  const chunk& format = file.chunks[index_of(file, "fmt ")];
  return get_le(format.body, 12, 2) * 4;
}

using damage = std::function<void(riff_file&)>;

struct damage_row {
  const char* name;
  damage apply;
};

// Each row damages a clean file the way a writer does; the clip's meaning
// stays plain, so its target must be the clean file's.
const std::vector<damage_row>& damage_rows() {
  static const std::vector<damage_row> rows = {
      {"data size 0, RIFF size 8 (header never finalised)",
       [](riff_file& f) {
         data_of(f).size = 0;
         f.riff_size = 8;
       }},
      {"data size 0, RIFF size as written", [](riff_file& f) { data_of(f).size = 0; }},
      {"data size 0xFFFFFFFF (a pipe)", [](riff_file& f) { data_of(f).size = 0xFFFFFFFF; }},
      {"data size past the end of the file", [](riff_file& f) { data_of(f).size += 100000; }},
      {"header written once with the first block's size",
       [](riff_file& f) {
         chunk& data = data_of(f);
         const std::uint32_t claimed = first_block(f);
         const std::string rest = data.body.substr(claimed);
         data.body.resize(claimed);
         data.size = claimed;
         f.after = rest;
       }},
      {"empty acid chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("acid", 0)); }},
      {"short acid chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("acid", 3)); }},
      {"empty smpl chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("smpl", 0)); }},
      {"short smpl chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("smpl", 3)); }},
      {"empty fact chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("fact", 0)); }},
      {"short fact chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("fact", 3)); }},
      {"empty PEAK chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("PEAK", 0)); }},
      {"short PEAK chunk", [](riff_file& f) { insert_before_data(f, metadata_chunk("PEAK", 3)); }},
      {"format chunk of odd size without its pad byte",
       [](riff_file& f) {
         chunk& format = f.chunks[index_of(f, "fmt ")];
         format.body += '\0';
         format.size += 1;
         format.pad = false;
       }},
      {"JUNK chunk of odd size without its pad byte",
       [](riff_file& f) {
         chunk junk = metadata_chunk("JUNK", 5);
         junk.pad = false;
         f.chunks.insert(f.chunks.begin(), junk);
       }},
      {"format chunk after the data",
       [](riff_file& f) {
         const std::size_t at = index_of(f, "fmt ");
         const chunk format = f.chunks[at];
         f.chunks.erase(f.chunks.begin() + static_cast<std::ptrdiff_t>(at));
         f.chunks.push_back(format);
       }},
      {"format extension running past its chunk",
       [](riff_file& f) {
         chunk& format = f.chunks[index_of(f, "fmt ")];
         if (format.body.size() < 18) {
           format.body += le(40, 2);
           format.size += 2;
         } else {
           format.body.replace(16, 2, le(get_le(format.body, 16, 2) + 40, 2));
         }
       }},
      {"ID3v2 tag before RIFF",
       [](riff_file& f) { f.before = "ID3\x03" + std::string(1, '\0') + std::string(1, '\0') +
                                     std::string("\0\0\x01\x05", 4) + std::string(133, '\0'); }},
      // These keep their data size: what follows the data is not audio.
      {"ID3v1 tag after the RIFF end", [](riff_file& f) { f.after = "TAG" + std::string(125, 'x'); }},
      {"LIST chunk after the RIFF end",
       [](riff_file& f) { f.after = "LIST" + le(12, 4) + "INFOISFT" + le(0, 4); }},
      {"chunks after the data inside the RIFF size",
       [](riff_file& f) {
         f.chunks.push_back(metadata_chunk("LIST", 40));
         f.chunks.push_back(metadata_chunk("id3 ", 21));
       }},
  };
  return rows;
}

struct encoding_case {
  int format;
  int channels;
};

std::string name_of(const encoding_case& c) {
  return samples::encoding_name(c.format) + (c.channels == 1 ? "-mono" : "-stereo");
}

std::string as_string(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string converted(const std::string& source) {
  try {
    return as_string(convert_wav_in_memory(source));
  } catch (const std::exception& failure) {
    return std::string("failed: ") + failure.what();
  }
}

TEST(DamagedHeader, ConvertsLikeTheCleanFile) {
  std::vector<encoding_case> encodings;
  for (const int format : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT,
                           SF_FORMAT_ULAW, SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM, SF_FORMAT_GSM610})
    for (const int channels : {1, 2})
      if (format != SF_FORMAT_GSM610 || channels == 1)  // libsndfile writes GSM 6.10 mono only
        encodings.push_back({format, channels});
  for (const encoding_case& encoding : encodings) {
    SCOPED_TRACE(name_of(encoding));
    const std::string clean = as_string(samples::clip_bytes(
        {SF_FORMAT_WAV | encoding.format, 16000, encoding.channels, 24000},
        samples::speech_like(16000, 5)));
    const std::string expected = converted(clean);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    ASSERT_GT(expected.size(), 44u + 2 * 30000);
    for (const damage_row& row : damage_rows()) {
      SCOPED_TRACE(row.name);
      riff_file file{chunks_of(clean), {}, {}, {}};
      row.apply(file);
      const std::string damaged = bytes_of(file);
      ASSERT_NE(damaged, clean);
      EXPECT_TRUE(converted(damaged) == expected) << converted(damaged).substr(0, 200);
    }
  }
}

// A data size of 0 at the very end of the file is an empty clip, not a
// header to mend.
TEST(DamagedHeader, DataSizeZeroAtTheEndIsAnEmptyClip) {
  const std::string clean = as_string(samples::clip_bytes(
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0}, samples::speech_like(16000, 5)));
  EXPECT_EQ(converted(clean).size(), 44u);
}

// A RIFF size that leaves out the data's pad byte: the pad byte is no
// sample (as an 8-bit or µ-law sample, 0 is a full-scale click).
TEST(DamagedHeader, PadByteLeftOutOfTheRiffSizeIsNoSample) {
  for (const int format : {SF_FORMAT_PCM_U8, SF_FORMAT_ULAW}) {
    SCOPED_TRACE(samples::encoding_name(format));
    const std::string clean = as_string(samples::clip_bytes(
        {SF_FORMAT_WAV | format, 16000, 1, 24001}, samples::speech_like(16000, 5)));
    riff_file file{chunks_of(clean), {}, {}, {}};
    ASSERT_EQ(data_of(file).size % 2, 1u);
    const std::string padded = bytes_of(file);
    file.riff_size = static_cast<std::uint32_t>(padded.size() - 9);
    const std::string expected = converted(padded);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    EXPECT_TRUE(converted(bytes_of(file)) == expected);
  }
}

// 64-bit integer PCM (numpy's default integer type, as scipy writes it):
// the same audio as 32-bit PCM gives the same target.
TEST(WidePcm, ConvertsLikeThirtyTwoBitPcm) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::string pcm32 = as_string(samples::clip_bytes(
        {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, channels, 20000}, samples::speech_like(44100, 8)));
    riff_file file{chunks_of(pcm32), {}, {}, {}};
    chunk& format = file.chunks[index_of(file, "fmt ")];
    const auto block = static_cast<std::uint32_t>(8 * channels);
    format.body.replace(8, 4, le(44100u * block, 4));
    format.body.replace(12, 2, le(block, 2));
    format.body.replace(14, 2, le(64, 2));
    chunk& data = data_of(file);
    std::string wide;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i + 4 <= data.body.size(); i += 4) {
      // Low bits below the 32-bit step: within one step of it.
      noise = noise * 1103515245u + 12345u;
      wide += le(noise, 4) + data.body.substr(i, 4);
    }
    data.body = wide;
    data.size = static_cast<std::uint32_t>(wide.size());
    EXPECT_TRUE(converted(bytes_of(file)) == converted(pcm32));
  }
}

// RIFX, the big-endian RIFF, converts like the same clip as RIFF.
TEST(BigEndianRifx, ConvertsLikeRiff) {
  for (const int encoding : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}) {
    SCOPED_TRACE(samples::encoding_name(encoding));
    const samples::clip_recipe riff{SF_FORMAT_WAV | encoding, 16000, 2, 8000};
    samples::clip_recipe rifx = riff;
    rifx.format |= SF_ENDIAN_BIG;
    const std::string big = as_string(samples::clip_bytes(rifx, samples::speech_like(16000, 3)));
    ASSERT_EQ(big.substr(0, 4), "RIFX");
    const std::string expected = converted(as_string(samples::clip_bytes(riff, samples::speech_like(16000, 3))));
    EXPECT_TRUE(converted(big) == expected) << converted(big).substr(0, 200);
  }
}

// Samples past what a RIFF size can count get an RF64 header: libsndfile
// reads the true frame count from it.
TEST(CanonicalView, SamplesPastFourGibibytesGetAnRf64Header) {
  wav_plan plan;
  plan.format.chunk = std::string("\x01\x00\x01\x00\x44\xAC\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16);
  plan.format.tag = plan.format.encoding = tag_pcm;
  plan.format.channels = 1;
  plan.format.frame_rate = 44100;
  plan.format.block_align = 2;
  plan.format.bits = 16;
  plan.data_offset = 1000;
  for (const std::uint64_t frames : {std::uint64_t{1000}, std::uint64_t{2500000000}}) {
    SCOPED_TRACE(frames);
    plan.data_bytes = 2 * frames;
    plan.frames = frames;
    const read_function silence = [](std::uint64_t, char* out, std::size_t count) {
      std::fill_n(out, count, '\0');
      return count;
    };
    byte_source view = canonical_view(plan, silence);
    SF_VIRTUAL_IO io = byte_source_io();
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &view);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, frames > 0x7FFFFFFF ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
    sf_close(file);
  }
}

// RIFX has no 64-bit sizes: samples past what its RIFF size can count are
// refused, not cut at 4 GiB with the rest of the clip silently lost.
TEST(CanonicalView, RifxPastFourGibibytesIsRefused) {
  const std::uint64_t data_bytes = 5000000000;
  std::string header = "RIFX" + std::string("\xFF\xFF\xFF\xFF", 4) + "WAVE" + "fmt " +
                       std::string("\0\0\0\x10\0\x01\0\x01\0\0\xAC\x44\0\x01\x58\x88\0\x02\0\x10", 20) +
                       "data" + std::string("\xFF\xFF\xFF\xFF", 4);
  ASSERT_EQ(header.size(), 44u);
  // Samples that change from byte to byte: no padding at the end to leave out.
  const read_function read = [&header](std::uint64_t offset, char* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = offset + i < header.size() ? header[static_cast<std::size_t>(offset + i)]
                                          : static_cast<char>((offset + i) % 251);
    return count;
  };
  const container_reading container = read_container(44 + data_bytes, read);
  ASSERT_TRUE(container.plan) << container.refusal;
  ASSERT_EQ(container.plan->frames, data_bytes / 2);
  // Opened, libsndfile would count fewer frames than the file holds.
  accepted_source accepted;
  try {
    accept_source(44 + data_bytes, read, {}, "'a.wav'", accepted);
    ADD_FAILURE() << "accepted with " << accepted.info.frames << " of " << data_bytes / 2 << " frames";
  } catch (const std::exception& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot decode clip 'a.wav'"), std::string::npos)
        << failure.what();
  }
}

// Bytes past a correct RIFF end are not the recording's: padding, tags,
// chunks and random bytes leave the target exactly as the clean file's.
struct trailer_row {
  const char* name;
  std::function<std::string(const std::string& clean)> bytes;
};

std::string id3v1_tag() { return "TAG" + std::string(30, 'T') + std::string(30, 'A') + std::string(30, 'B') + "2026" + std::string(31, '\0'); }

std::string ape_tag() {
  const std::string item = le(5, 4) + le(0, 4) + "Title" + std::string(1, '\0') + "hello";
  const std::string body = item;
  const auto header = [&](bool is_header) {
    return "APETAGEX" + le(2000, 4) + le(static_cast<std::uint32_t>(body.size() + 32), 4) + le(1, 4) +
           le(is_header ? 0xA0000000u : 0x80000000u, 4) + std::string(8, '\0');
  };
  return header(true) + body + header(false);
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  return bytes;
}

const std::vector<trailer_row>& trailer_rows() {
  static const std::vector<trailer_row> rows = {
      {"1 zero byte", [](const std::string&) { return std::string(1, '\0'); }},
      {"8 zero bytes", [](const std::string&) { return std::string(8, '\0'); }},
      {"512 zero bytes", [](const std::string&) { return std::string(512, '\0'); }},
      {"4096 zero bytes", [](const std::string&) { return std::string(4096, '\0'); }},
      {"one stray byte", [](const std::string&) { return std::string(1, '\x5A'); }},
      {"0xFF padding", [](const std::string&) { return std::string(64, '\xFF'); }},
      {"XMODEM padding to 128 bytes",
       [](const std::string& clean) { return std::string(128 - clean.size() % 128, '\x1A'); }},
      {"3000 random bytes", [](const std::string&) { return random_bytes(3000, 7); }},
      {"ID3v1 tag", [](const std::string&) { return id3v1_tag(); }},
      {"ID3v1 tag and a newline", [](const std::string&) { return id3v1_tag() + "\n"; }},
      {"APEv2 tag", [](const std::string&) { return ape_tag(); }},
      {"Lyrics3 v2 and ID3v1",
       [](const std::string&) {
         const std::string lyrics = "LYRICSBEGININD00005hello";
         char size[7];
         std::snprintf(size, sizeof size, "%06zu", lyrics.size());
         return lyrics + size + "LYRICS200" + id3v1_tag();
       }},
      {"a 15-byte text line", [](const std::string&) { return std::string("recorded today\n"); }},
      {"a chunk outside the RIFF size",
       [](const std::string&) { return "LIST" + le(12, 4) + "INFOISFT" + le(0, 4); }},
      {"a chunk outside the RIFF size, cut",
       [](const std::string&) { return "LIST" + le(400, 4) + "INFOISFT" + le(20, 4) + "clip"; }},
      {"a second WAV file", [](const std::string& clean) { return clean; }},
  };
  return rows;
}

std::vector<encoding_case> trailer_encodings() {
  std::vector<encoding_case> encodings;
  for (const int format : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT,
                           SF_FORMAT_ULAW, SF_FORMAT_ALAW, SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM,
                           SF_FORMAT_GSM610})
    for (const int channels : {1, 2})
      if (format != SF_FORMAT_GSM610 || channels == 1)
        encodings.push_back({format, channels});
  return encodings;
}

// Whether libsndfile decodes `padding`, as the samples of `clean`'s format,
// to silence (below -36 dBFS): then it may be the recording's own.
bool decodes_to_silence(const std::string& clean, const std::string& padding) {
  riff_file file{chunks_of(clean), {}, {}, {}};
  data_of(file).body = padding;
  data_of(file).size = static_cast<std::uint32_t>(padding.size());
  const std::string bytes = bytes_of(file);
  byte_source source = memory_byte_source(bytes);
  SF_VIRTUAL_IO io = byte_source_io();
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &source);
  if (sound == nullptr) return false;
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(sound, samples.data(), info.frames);
  sf_close(sound);
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) < 1.0f / 64; });
}

// Whether `padding` may be the recording's own digital silence: one byte
// value throughout that libsndfile decodes to silence, not a few bytes
// that straddle a 2-byte frame and leave it cut; for block codecs, zeros
// only (other values break their framing).
bool may_be_silence(const std::string& clean, const std::string& padding) {
  riff_file file{chunks_of(clean), {}, {}, {}};
  const std::uint32_t block = first_block(file) / 4;
  const chunk& format = file.chunks[index_of(file, "fmt ")];
  const bool block_codec = get_le(format.body, 0, 2) != 1 && get_le(format.body, 0, 2) != 3 &&
                           get_le(format.body, 0, 2) != 6 && get_le(format.body, 0, 2) != 7;
  return padding.size() >= 8 && padding.find_first_not_of(padding[0]) == std::string::npos &&
         (block_codec ? padding[0] == 0 : padding.size() % block == 0 || padding.size() >= 16 || block > 2) &&
         decodes_to_silence(clean, padding);
}

// The target of `clean` with `bytes` more samples at the end of its data.
std::string converted_with_more_samples(const std::string& clean, const std::string& bytes) {
  riff_file file{chunks_of(clean), {}, {}, {}};
  data_of(file).body += bytes;
  data_of(file).size += static_cast<std::uint32_t>(bytes.size());
  return converted(bytes_of(file));
}

TEST(TrailingBytes, LeaveTheTargetAsTheCleanFiles) {
  for (const encoding_case& encoding : trailer_encodings()) {
    SCOPED_TRACE(name_of(encoding));
    // An odd frame count: 8-bit and law mono data of odd size, with its pad byte.
    const std::string clean = as_string(samples::clip_bytes(
        {SF_FORMAT_WAV | encoding.format, 16000, encoding.channels, 8001}, samples::speech_like(16000, 3)));
    const std::string expected = converted(clean);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    for (const trailer_row& row : trailer_rows()) {
      SCOPED_TRACE(row.name);
      const std::string more = row.bytes(clean);
      const std::string got = converted(clean + more);
      // Past a sector's padding, zeros that decode to silence are the
      // recording's digital silence after a header never patched.
      const bool silent = more.size() > 512 && may_be_silence(clean, more);
      const std::string wanted = silent ? converted_with_more_samples(clean, more) : expected;
      EXPECT_TRUE(got == wanted) << got.size() << " bytes, " << wanted.size() << " wanted";
    }
  }
}

// Samples whose size runs to the end of the file (a header never
// finalised, a pipe's size, a size past the end) stop before the tags and
// padding there: decoded, those are a click or a burst of noise. Padding
// that decodes to silence may be the recording's own digital silence, and
// is kept as such.
TEST(TrailingBytes, AfterSamplesThatRunToTheEndAreLeftOut) {
  const std::vector<std::pair<const char*, std::function<void(riff_file&)>>> sizes = {
      {"data size 0, RIFF size 8 (never finalised)",
       [](riff_file& f) {
         data_of(f).size = 0;
         f.riff_size = 8;
       }},
      {"data size 0xFFFFFFFF", [](riff_file& f) { data_of(f).size = 0xFFFFFFFF; }},
      {"data size past the end", [](riff_file& f) { data_of(f).size += 100000; }},
  };
  const char* const padding_and_tags[] = {"8 zero bytes", "4096 zero bytes", "0xFF padding",
                                          "XMODEM padding to 128 bytes", "ID3v1 tag", "ID3v1 tag and a newline",
                                          "APEv2 tag", "Lyrics3 v2 and ID3v1", "a 15-byte text line",
                                          "a chunk outside the RIFF size", "a chunk outside the RIFF size, cut"};
  for (const encoding_case& encoding : trailer_encodings()) {
    SCOPED_TRACE(name_of(encoding));
    // An even frame count: the data holds no pad byte to be taken for a sample.
    const std::string clean = as_string(samples::clip_bytes(
        {SF_FORMAT_WAV | encoding.format, 16000, encoding.channels, 8000}, samples::speech_like(16000, 3)));
    const std::string expected = converted(clean);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    for (const auto& [size_name, damage_size] : sizes) {
      SCOPED_TRACE(size_name);
      riff_file file{chunks_of(clean), {}, {}, {}};
      ASSERT_EQ(file.chunks.back().id, "data");
      damage_size(file);
      // Nor did such a writer end odd samples with a pad byte.
      file.chunks.back().pad = false;
      for (const trailer_row& row : trailer_rows()) {
        if (std::find_if(std::begin(padding_and_tags), std::end(padding_and_tags), [&row](const char* name) {
              return std::string_view(name) == row.name;
            }) == std::end(padding_and_tags))
          continue;
        SCOPED_TRACE(row.name);
        file.after = row.bytes(clean);
        const bool silent = may_be_silence(clean, file.after);
        // 1-byte samples that read as text themselves cannot be told from a
        // line of text after them.
        if (std::string_view(row.name) == "a 15-byte text line" && first_block(file) / 4 == static_cast<std::uint32_t>(encoding.channels) &&
            static_cast<unsigned char>(clean.back()) >= 0x20 && static_cast<unsigned char>(clean.back()) < 0x7F)
          continue;
        const std::string got = converted(bytes_of(file));
        const std::string wanted = silent ? converted_with_more_samples(clean, file.after) : expected;
        EXPECT_TRUE(got == wanted) << got.size() << " bytes, " << wanted.size() << " wanted"
                                   << (silent ? " (silent padding kept)" : "");
      }
    }
  }
}

TEST(TrailingBytes, AfterRf64LeaveTheTargetAsTheCleanFiles) {
  const std::string clean = as_string(samples::clip_bytes({SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 16000, 1, 2000},
                                                          samples::speech_like(16000, 3)));
  ASSERT_EQ(clean.substr(0, 4), "RF64");
  const std::string expected = converted(clean);
  ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
  for (const std::size_t zeros : {std::size_t{400}, std::size_t{512}}) EXPECT_TRUE(converted(clean + std::string(zeros, '\0')) == expected);
  EXPECT_TRUE(converted(clean + random_bytes(3000, 9)) == expected);
}

// A header written once, early, with real audio after it: the audio is the
// recording's, and what follows the audio (loud padding, a tag) is not.
TEST(StaleHeader, AudioAfterItIsTakenAndPaddingAfterThatIsNot) {
  for (const encoding_case& encoding : trailer_encodings()) {
    SCOPED_TRACE(name_of(encoding));
    const samples::clip_recipe whole{SF_FORMAT_WAV | encoding.format, 44100, encoding.channels, 44100};
    const std::string clean = as_string(samples::clip_bytes(whole, samples::speech_like(44100, 4)));
    const std::string expected = converted(clean);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    for (const char* after : {"nothing", "zeros", "ID3v1 tag"}) {
      SCOPED_TRACE(after);
      riff_file file{chunks_of(clean), {}, {}, {}};
      chunk& data = data_of(file);
      // A first block of 4 KiB (whole blocks of a block codec): tens of
      // kilobytes of audio after the header.
      const chunk& format = file.chunks[index_of(file, "fmt ")];
      const std::uint32_t block = get_le(format.body, 12, 2);
      const std::uint32_t claimed = (4096 + block - 1) / block * block;
      file.after = data.body.substr(claimed);
      data.body.resize(claimed);
      data.size = claimed;
      std::string more;
      if (std::string_view(after) == "zeros") more = std::string(file.after.size(), '\0');
      if (std::string_view(after) == "ID3v1 tag") more = id3v1_tag();
      file.after += more;
      const std::string damaged = bytes_of(file);
      ASSERT_GT(damaged.size(), clean.size() - 100);
      // Zeros that decode to silence are the recording's digital silence.
      const std::string wanted = !more.empty() && may_be_silence(clean, more) ? converted_with_more_samples(clean, more)
                                                                             : expected;
      EXPECT_TRUE(converted(damaged) == wanted) << converted(damaged).size() << " bytes, " << wanted.size() << " wanted";
    }
  }
}

// ADPCM decodes bytes that are not its own to a smooth, wandering signal
// that can pass for sound: blocks whose headers the codec never writes are
// no continuation of the recording, however they sound.
TEST(StaleHeader, AdpcmBlocksWithForeignHeadersAreNotTaken) {
  for (const int format : {SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM}) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(samples::encoding_name(format) + std::to_string(channels));
      const std::string clean = as_string(samples::clip_bytes({SF_FORMAT_WAV | format, 16000, channels, 8000},
                                                              samples::speech_like(16000, 4)));
      riff_file file{chunks_of(clean), {}, {}, {}};
      chunk& data = data_of(file);
      const std::uint32_t block = get_le(file.chunks[index_of(file, "fmt ")].body, 12, 2);
      data.body.resize(2 * block);
      data.size = 2 * block;
      const std::string declared = converted(bytes_of(file));
      // The recording's own blocks, but with headers the codec never
      // writes: decoded, they still sound like the recording.
      std::string foreign = clean.substr(clean.find("data") + 8 + 2 * block, 4 * block);
      for (std::size_t at = 0; at < foreign.size(); at += block) {
        if (format == SF_FORMAT_IMA_ADPCM) foreign[at + 3] = '\x01';  // the reserved byte
        else foreign[at] = '\x40';  // a predictor the format chunk does not list
      }
      file.after = foreign;
      EXPECT_TRUE(converted(bytes_of(file)) == declared) << converted(bytes_of(file)).size() << " for " << declared.size();
    }
  }
}

// A finalised empty clip: the chunks and tags its RIFF size counts after a
// data size of 0 are metadata, never samples.
TEST(DataSizeZero, WithMetadataAfterItIsAnEmptyClip) {
  const std::vector<std::pair<const char*, std::string>> afters = {
      {"LIST chunk", "LIST" + le(12, 4) + "INFOISFT" + le(0, 4)},
      {"id3 chunk", "id3 " + le(128, 4) + id3v1_tag()},
      {"ID3v1 tag", id3v1_tag()},
      {"zeros", std::string(64, '\0')},
  };
  for (const int format : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_ULAW}) {
    SCOPED_TRACE(samples::encoding_name(format));
    const std::string empty = as_string(samples::clip_bytes({SF_FORMAT_WAV | format, 16000, 1, 0},
                                                            samples::speech_like(16000, 5)));
    for (const auto& [name, bytes] : afters) {
      SCOPED_TRACE(name);
      riff_file file{chunks_of(empty), {}, {}, {}};
      ASSERT_EQ(data_of(file).size, 0u);
      file.after = bytes;
      std::string whole = bytes_of(file);
      whole.replace(4, 4, le(whole.size() - 8, 4));  // the RIFF size counts them
      EXPECT_EQ(converted(whole).size(), 44u) << converted(whole).substr(0, 100);
    }
  }
}

// An empty data chunk before the real one: the real one's samples, and
// nothing of its header.
TEST(DataSizeZero, AnEmptyDataChunkBeforeTheRealOneIsPassedOver) {
  for (const int format : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}) {
    SCOPED_TRACE(samples::encoding_name(format));
    const std::string clean = as_string(samples::clip_bytes({SF_FORMAT_WAV | format, 16000, 1, 4000},
                                                            samples::speech_like(16000, 5)));
    riff_file file{chunks_of(clean), {}, {}, {}};
    insert_before_data(file, {"data", "", 0});
    EXPECT_TRUE(converted(bytes_of(file)) == converted(clean));
  }
}

// RF64's data chunk may hold the low 32 bits of the size: ds64 holds it all.
TEST(Rf64, TheDs64DataSizeIsPreferred) {
  const std::string clean = as_string(samples::clip_bytes({SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 16000, 1, 2000},
                                                          samples::speech_like(16000, 3)));
  const std::size_t data = clean.find("data");
  ASSERT_NE(data, std::string::npos);
  std::string low_bits = clean;
  low_bits.replace(data + 4, 4, le(1000, 4));
  EXPECT_TRUE(converted(low_bits) == converted(clean));
}

// A pad byte left out before the data, where the byte after the odd chunk
// would make a plausible false chunk: a data size whose low byte is
// printable, and samples that start in digital silence.
TEST(MissingPad, BeforeDataOfAPrintableSizeAndSilentStart) {
  const auto silent_start = [](std::int64_t frame, int channel) {
    return frame < 200 ? 0.0 : samples::speech_like(16000, 6)(frame, channel);
  };
  for (const int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(samples::encoding_name(format) + std::to_string(channels));
      const int frame = channels * (format == SF_FORMAT_PCM_16 ? 2 : format == SF_FORMAT_PCM_24 ? 3 : 4);
      // 0x1042 bytes and more: the low byte 'B'.
      const std::int64_t frames = (0x1242 + frame - 1) / frame;
      const std::string clean = as_string(samples::clip_bytes({SF_FORMAT_WAV | format, 16000, channels, frames},
                                                              silent_start));
      for (const char* odd : {"fmt ", "JUNK"}) {
        SCOPED_TRACE(odd);
        riff_file file{chunks_of(clean), {}, {}, {}};
        chunk& data = data_of(file);
        // Trim to a size with a printable low byte.
        const std::uint32_t size = (0x1242u / static_cast<std::uint32_t>(frame)) * static_cast<std::uint32_t>(frame);
        ASSERT_TRUE((size & 0xFF) >= 0x20 && (size & 0xFF) <= 0x7E);
        data.body.resize(size);
        data.size = size;
        const std::string reference = converted(bytes_of(file));
        ASSERT_EQ(reference.rfind("failed", 0), std::string::npos) << reference;
        if (std::string_view(odd) == "fmt ") {
          chunk& fmt = file.chunks[index_of(file, "fmt ")];
          fmt.body += '\0';
          fmt.size += 1;
          fmt.pad = false;
        } else {
          chunk junk = metadata_chunk("JUNK", 5);
          junk.pad = false;
          insert_before_data(file, junk);
        }
        EXPECT_TRUE(converted(bytes_of(file)) == reference) << converted(bytes_of(file)).substr(0, 100);
      }
    }
  }
}

// The frames libsndfile decodes from `wav`, as float.
std::vector<float> decoded(const std::string& wav, int& channels) {
  byte_source source = memory_byte_source(wav);
  SF_VIRTUAL_IO io = byte_source_io();
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
  if (file == nullptr) return {};
  channels = info.channels;
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames) * info.channels));
  sf_close(file);
  return samples;
}

// The first `frames` frames of `samples` as a float WAV file.
std::string float_clip(const std::vector<float>& samples, int channels, int rate, std::size_t frames) {
  return as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, static_cast<std::int64_t>(frames)},
                                       [&](std::int64_t frame, int channel) {
                                         return double{samples[static_cast<std::size_t>(frame * channels + channel)]};
                                       }));
}

// MS ADPCM cut inside a block: the whole blocks, then every whole sample of
// the cut one (its header's two, then one a nibble) and nothing more.
TEST(MsAdpcm, ACutBlockKeepsEveryWholeSampleItHolds) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::string clean = as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 16000, channels, 3000},
                                                            samples::speech_like(16000, 8)));
    int decoded_channels = 0;
    const std::vector<float> reference = decoded(clean, decoded_channels);
    ASSERT_EQ(decoded_channels, channels);
    riff_file file{chunks_of(clean), {}, {}, {}};
    const chunk format = file.chunks[index_of(file, "fmt ")];
    const std::size_t block = get_le(format.body, 12, 2);
    const std::size_t per_block = get_le(format.body, 18, 2);
    const std::string whole = data_of(file).body;
    ASSERT_GE(whole.size(), 3 * block);
    const auto c = static_cast<std::size_t>(channels);
    std::vector<std::size_t> cuts;
    for (std::size_t rest = 1; rest < block; ++rest) {
      cuts.push_back(rest);                              // inside the first block
      cuts.push_back(whole.size() - block + rest);       // inside the last
    }
    for (const std::size_t bytes : cuts) {
      const std::size_t rest = bytes % block;
      const std::size_t expected_frames =
          bytes / block * per_block + (rest < 7 * c ? 0 : std::min(per_block, 2 + (rest - 7 * c) * 2 / c));
      riff_file cut = file;
      data_of(cut).body = whole.substr(0, bytes);
      data_of(cut).size = static_cast<std::uint32_t>(bytes);
      const std::string expected = expected_frames == 0
                                       ? converted(float_clip(reference, channels, 16000, 0))
                                       : converted(float_clip(reference, channels, 16000, expected_frames));
      if (converted(bytes_of(cut)) != expected) {
        ADD_FAILURE() << bytes << " bytes: " << converted(bytes_of(cut)).size() << " for " << expected.size();
        break;
      }
    }
  }
}

// RIFX with the extensible format: the subformat GUID's first field is 4
// bytes, big-endian like the rest.
TEST(BigEndianRifx, ExtensibleConvertsLikeRiff) {
  const std::string riff = as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 4000},
                                                         samples::speech_like(16000, 3)));
  riff_file file{chunks_of(riff), {}, {}, {}};
  const std::string body = data_of(file).body;
  std::string swapped;
  for (std::size_t i = 0; i + 1 < body.size(); i += 2) swapped += std::string{body[i + 1], body[i]};
  const auto be = [](std::uint64_t value, int width) {
    std::string bytes = le(value, width);
    return std::string(bytes.rbegin(), bytes.rend());
  };
  const std::string format = be(0xFFFE, 2) + be(2, 2) + be(16000, 4) + be(64000, 4) + be(4, 2) + be(16, 2) +
                             be(22, 2) + be(16, 2) + be(3, 4) + be(1, 4) + be(0, 2) + be(0x10, 2) +
                             std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
  const std::string rifx_body = "WAVE" + std::string("fmt ") + be(format.size(), 4) + format + "data" +
                                be(swapped.size(), 4) + swapped;
  const std::string rifx = "RIFX" + be(rifx_body.size(), 4) + rifx_body;
  const std::string got = converted(rifx);
  EXPECT_TRUE(got == converted(riff)) << got.substr(0, 200);
}

// A clip whose target would pass 4 GiB is refused before anything is
// written: its header's sizes would wrap.
TEST(ConvertBytes, ATargetPastFourGibibytesIsRefusedBeforeAnyWrite) {
  const std::uint64_t data_bytes = 0xFFFFFFF0;
  const std::string header = "RIFF" + le(36 + data_bytes, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                             le(22050, 4) + le(44100, 4) + le(2, 2) + le(16, 2) + "data" + le(data_bytes, 4);
  ASSERT_EQ(header.size(), 44u);
  const read_function read = [&header](std::uint64_t offset, char* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = offset + i < header.size() ? header[static_cast<std::size_t>(offset + i)] : '\0';
    return count;
  };
  std::vector<char> written;
  byte_sink sink = memory_byte_sink(written);
  sample_blocks blocks;
  try {
    convert_bytes(44 + data_bytes, read, {}, sink, blocks, "'long.wav'", "'out.wav'");
    ADD_FAILURE() << "converted";
  } catch (const std::exception& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot decode clip 'long.wav': its target would pass the 4 GiB"),
              std::string::npos)
        << failure.what();
  }
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(sink.length, 0u);
}

// The walk's plan for the rules that decide how far the samples go.
TEST(ReadContainer, FindsTheSamplesAndRefusesWhatItCannot) {
  const std::string clean = as_string(samples::clip_bytes(
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 1000}, samples::speech_like(16000, 5)));
  const auto plan_of = [](const std::string& bytes) {
    const byte_reader read = [&bytes](std::uint64_t offset, char* out, std::size_t count) {
      if (offset >= bytes.size()) return std::size_t{0};
      return bytes.copy(out, count, static_cast<std::size_t>(offset));
    };
    return read_container(bytes.size(), read);
  };
  const container_reading whole = plan_of(clean);
  ASSERT_TRUE(whole.plan) << whole.refusal;
  EXPECT_EQ(whole.plan->data_offset, 44u);
  EXPECT_EQ(whole.plan->data_bytes, 4000u);
  EXPECT_EQ(whole.plan->frames, 1000u);
  // Cut inside a frame: whole frames only.
  const container_reading cut = plan_of(clean.substr(0, 44 + 4 * 500 + 3));
  ASSERT_TRUE(cut.plan);
  EXPECT_EQ(cut.plan->data_bytes, 2000u);
  // Bytes past a stale header that continue the recording join its
  // samples, in whole frames; padding of one byte value does not.
  riff_file stale{chunks_of(clean), {}, {}, {}};
  data_of(stale).body.resize(400);
  data_of(stale).size = 400;
  stale.after = clean.substr(44 + 400, 1001);
  const container_reading tail = plan_of(bytes_of(stale));
  ASSERT_TRUE(tail.plan);
  EXPECT_EQ(tail.plan->frames, 350u);
  EXPECT_EQ(tail.plan->data_bytes, 1400u);
  stale.after = std::string(1001, '\x1A');
  EXPECT_EQ(plan_of(bytes_of(stale)).plan->frames, 100u);
  // Damaged beyond reading: a chunk size that skips the data.
  riff_file skipped{chunks_of(clean), {}, {}, {}};
  skipped.chunks.front().size = 0x7FFFFFFF;
  EXPECT_EQ(plan_of(bytes_of(skipped)).refusal, "no data chunk");
}

}  // namespace
}  // namespace clipcorpus

namespace clipcorpus {
namespace {

// A clean file's chunks, its data chunk last, for the damages below.
riff_file parts_of(const std::string& clean) { return {chunks_of(clean), {}, {}, {}}; }

// `clean`'s data cut to its first `kept` bytes; the rest follows the RIFF end.
std::string stale_copy(const std::string& clean, std::uint32_t kept, std::optional<std::uint32_t> riff_size = {}) {
  riff_file file = parts_of(clean);
  chunk& data = data_of(file);
  file.after = data.body.substr(kept);
  data.body.resize(kept);
  data.size = kept;
  data.pad = false;
  file.riff_size = riff_size;
  return bytes_of(file);
}

std::string never_finalised_copy(const std::string& clean, const std::string& after = {}) {
  riff_file file = parts_of(clean);
  data_of(file).size = 0;
  data_of(file).pad = false;
  file.riff_size = 4 + 8 + static_cast<std::uint32_t>(file.chunks.front().body.size() +
                                                       (file.chunks.front().body.size() & 1)) + 8;
  file.after = after;
  return bytes_of(file);
}

std::string streamed_copy(const std::string& clean) {
  riff_file file = parts_of(clean);
  data_of(file).size = 0xFFFFFFFF;
  data_of(file).pad = false;
  file.riff_size = 0xFFFFFFFF;
  return bytes_of(file);
}

std::string wav_of(int format, int rate, int channels, std::int64_t frames, samples::signal signal) {
  return as_string(samples::clip_bytes({SF_FORMAT_WAV | format, rate, channels, frames}, signal));
}

// Speech with digital silence after it, as text-to-speech engines end a clip.
samples::signal with_silent_end(samples::signal speech, std::int64_t silent_from) {
  return [=](std::int64_t frame, int channel) { return frame >= silent_from ? 0.0 : speech(frame, channel); };
}

// Each row damages a clean file; the truth is the clean file's target. The
// rows are the kinds of real audio and damage that rules judging the sound
// of the bytes got wrong: padding values, loud and constant runs, trailing
// silence, a tail after odd RIFF sizes, bytes between a correct end and a
// second file.
TEST(SampleEnd, ReviewedDamagesConvertLikeTheCleanFile) {
  const samples::signal speech = samples::speech_like(16000, 21);
  const std::string pcm16 = wav_of(SF_FORMAT_PCM_16, 16000, 1, 16000, speech);
  const std::string odd_u8 = wav_of(SF_FORMAT_PCM_U8, 16000, 1, 16001, speech);
  const std::string silent_end = wav_of(SF_FORMAT_PCM_16, 16000, 1, 24000, with_silent_end(speech, 16000));
  const samples::signal square = [](std::int64_t frame, int) { return (frame / 40) % 2 ? 1.0 : -1.0; };
  const std::string square_u8 = wav_of(SF_FORMAT_PCM_U8, 16000, 1, 16020, square);
  const samples::signal hum = [&](std::int64_t frame, int channel) {
    return frame < 32000 ? speech(frame, channel) : 1.5 / 128 * std::sin(2 * 3.14159265 * 50 * static_cast<double>(frame) / 16000.0);
  };
  const std::string voice_and_hum = wav_of(SF_FORMAT_PCM_U8, 16000, 1, 32000 + 16000 * 60, hum);
  // Its last sample is XMODEM's 0x1A, and the file ends on a 128-byte record.
  const samples::signal ends_at_0x1a = [&](std::int64_t frame, int channel) {
    return frame == 16000 - 44 - 1 ? (0x1A - 128) / 128.0 : speech(frame, channel);
  };
  const std::string xmodem_sample = wav_of(SF_FORMAT_PCM_U8, 16000, 1, 16000 - 44, ends_at_0x1a);
  const std::string ima = wav_of(SF_FORMAT_IMA_ADPCM, 16000, 1, 16000, speech);
  const std::string bext = "bext" + le(602, 4) + std::string(602, '\0');
  const std::string list = "LIST" + le(12, 4) + "INFOISFT" + le(0, 4);
  const std::string cut_ape = ape_tag().substr(0, 40);

  struct row {
    const char* name;
    std::string clean;
    std::string damaged;
  };
  const std::vector<row> rows = {
      {"stale size, RIFF size counting the pad byte", pcm16, stale_copy(pcm16, 4001 * 2, 4 + 24 + 8 + 8002 + 1)},
      {"stale size, RIFF size 0", pcm16, stale_copy(pcm16, 8002, 0)},
      {"stale size, RIFF size 0xFFFFFFFF", pcm16, stale_copy(pcm16, 8002, 0xFFFFFFFF)},
      {"stale size, RIFF size the file's", pcm16,
       stale_copy(pcm16, 8002, static_cast<std::uint32_t>(pcm16.size() - 8))},
      {"stale size of an odd 8-bit clip", odd_u8, stale_copy(odd_u8, 4001)},
      {"stale size, then a LIST chunk after the audio", pcm16, stale_copy(pcm16, 8002) + list},
      {"stale size over digital silence at the end", silent_end, stale_copy(silent_end, 24000)},
      {"IMA ADPCM, data size 1", ima, stale_copy(ima, 1)},
      {"IMA ADPCM, data size 3", ima, stale_copy(ima, 3)},
      {"trailing digital silence written to a pipe", silent_end, streamed_copy(silent_end)},
      {"an 8-bit square wave written to a pipe", square_u8, streamed_copy(square_u8)},
      {"an 8-bit square wave never finalised", square_u8, never_finalised_copy(square_u8)},
      {"8-bit voice, then a minute of low hum, never finalised", voice_and_hum, never_finalised_copy(voice_and_hum)},
      {"an 8-bit clip whose last sample is 0x1A, to a pipe", xmodem_sample, streamed_copy(xmodem_sample)},
      {"never finalised, then a cut ID3v1 tag", pcm16, never_finalised_copy(pcm16, id3v1_tag().substr(0, 60))},
      {"never finalised, then a cut APEv2 tag", pcm16, never_finalised_copy(pcm16, cut_ape)},
      {"never finalised, then an ID3v2 tag", pcm16,
       never_finalised_copy(pcm16, std::string("ID3\x04\x00\x00\x00\x00\x00\x0A", 10) + std::string(10, '\0'))},
      {"never finalised, then a bext chunk", pcm16, never_finalised_copy(pcm16, bext)},
      {"never finalised, then a second data chunk", pcm16,
       never_finalised_copy(pcm16, "data" + le(8, 4) + std::string(8, '\x55'))},
      {"right sizes, then 2 bytes and a second WAV file", pcm16, pcm16 + "\x01\x02" + pcm16},
      {"right sizes, then 2 bytes and a bext chunk", pcm16, pcm16 + "\x7F\x7F" + bext},
      {"a data chunk of 1 byte before the real one", pcm16,
       [&] {
         riff_file file = parts_of(pcm16);
         insert_before_data(file, {"data", "\x12", 1});
         return bytes_of(file);
       }()},
      {"a data chunk of random bytes before the format chunk, the real one after it", pcm16,
       [&] {
         riff_file file = parts_of(pcm16);
         file.chunks.insert(file.chunks.begin(), {"data", random_bytes(1000, 5), 1000});
         return bytes_of(file);
       }()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string expected = converted(r.clean);
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    const std::string got = converted(r.damaged);
    EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " wanted";
  }
}

// Real audio that judging the sound of bytes threw away: loud noise, a
// burst at a stale size, clipping, an offset, a high tone, very quiet
// speech. Each, stale, never finalised or streamed, is the clean file.
TEST(SampleEnd, LoudNoisyAndQuietAudioIsKept) {
  const samples::signal speech = samples::speech_like(16000, 23);
  const auto noise = [](std::int64_t frame) {
    // Two uniform values summed: a noise that is loud but not uniform.
    std::uint64_t state = static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ull + 1;
    const auto uniform = [&] {
      state ^= state >> 31;
      state *= 0xBF58476D1CE4E5B9ull;
      state ^= state >> 29;
      return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    return uniform() + uniform();
  };
  const std::vector<std::pair<const char*, samples::signal>> kinds = {
      {"hiss at -6 dBFS", [&](std::int64_t f, int) { return std::clamp(1.2 * noise(f), -1.0, 1.0); }},
      {"a noise burst at the stale size, decaying",
       [&](std::int64_t f, int c) {
         return f < 1600 ? speech(f, c) : std::exp(-static_cast<double>(f - 1600) / 3000.0) * std::clamp(2 * noise(f), -1.0, 1.0);
       }},
      {"clipped speech", [&](std::int64_t f, int c) { return std::clamp(4 * speech(f, c), -1.0, 1.0); }},
      {"speech on a DC offset", [&](std::int64_t f, int c) { return 0.5 * speech(f, c) + 0.2; }},
      {"a tone above a sixth of the rate",
       [](std::int64_t f, int) { return 0.9 * std::sin(2 * 3.14159265 * 3000 * static_cast<double>(f) / 16000.0); }},
      {"speech at -50 dBFS", [&](std::int64_t f, int c) { return 0.003 * speech(f, c); }},
  };
  for (const auto& [name, signal] : kinds) {
    SCOPED_TRACE(name);
    for (const int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_U8, SF_FORMAT_ULAW, SF_FORMAT_FLOAT}) {
      SCOPED_TRACE(samples::encoding_name(format));
      const std::string clean = wav_of(format, 16000, 1, 16000, signal);
      const std::uint32_t frame = first_block(parts_of(clean)) / 4;
      const std::string expected = converted(clean);
      for (const auto& [damage_name, damaged] :
           std::vector<std::pair<const char*, std::string>>{{"stale 10 %", stale_copy(clean, 1600 * frame)},
                                                            {"never finalised", never_finalised_copy(clean)},
                                                            {"streamed", streamed_copy(clean)}}) {
        SCOPED_TRACE(damage_name);
        const std::string got = converted(damaged);
        EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " wanted";
      }
    }
  }
}

}  // namespace
}  // namespace clipcorpus
