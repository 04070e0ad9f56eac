#include "fuzz/seeds.hpp"

#include <sndfile.h>

#include <cstring>

#include "tools/sample_audio.hpp"

namespace clipcorpus::fuzz {

namespace {

std::uint32_t get_le32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return value;
}

struct clip_kind {
  int format;
  int rate;
  int channels;
  std::int64_t frames;
};

std::string container_name(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAVEX: return "wavex";
    case SF_FORMAT_RF64: return "rf64";
    default: return "wav";
  }
}

std::vector<clip_kind> clip_kinds() {
  std::vector<clip_kind> kinds;
  for (const int encoding : samples::wav_encodings()) {
    kinds.push_back({SF_FORMAT_WAV | encoding, 16000, 1, 600});
    if (encoding != SF_FORMAT_GSM610)  // libsndfile writes GSM 6.10 as mono only
      kinds.push_back({SF_FORMAT_WAV | encoding, 44100, 2, 400});
  }
  kinds.push_back({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 500});
  kinds.push_back({SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1000, 1, 300});
  kinds.push_back({SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, 6, 200});
  kinds.push_back({SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 96000, 2, 400});
  kinds.push_back({SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 8000, 2, 400});
  // The rarer encodings libsndfile decodes in WAV, mono only as it writes them.
  for (const int encoding : {SF_FORMAT_G721_32, SF_FORMAT_NMS_ADPCM_16, SF_FORMAT_NMS_ADPCM_24,
                             SF_FORMAT_NMS_ADPCM_32})
    kinds.push_back({SF_FORMAT_WAV | encoding, 8000, 1, 480});
  return kinds;
}

std::vector<named_input> valid_clips() {
  std::vector<named_input> clips;
  std::uint32_t seed = 1;
  for (const clip_kind& kind : clip_kinds()) {
    const std::vector<char> bytes = samples::clip_bytes(
        {kind.format, kind.rate, kind.channels, kind.frames}, samples::speech_like(kind.rate, seed++));
    clips.push_back({samples::encoding_name(kind.format) + "-" + container_name(kind.format) + "-" +
                         std::to_string(kind.rate) + "-" + std::to_string(kind.channels),
                     std::string(bytes.begin(), bytes.end())});
  }
  return clips;
}

void add_damaged(const named_input& clip, std::vector<named_input>& seeds) {
  const std::string& wav = clip.bytes;
  const auto add = [&](const std::string& what, std::string bytes) {
    seeds.push_back({clip.name + "-" + what, std::move(bytes)});
  };
  const std::optional<std::size_t> fmt = find_chunk(wav, "fmt ");
  const std::optional<std::size_t> data = find_chunk(wav, "data");

  // Cut: inside the RIFF header, the 'fmt ' chunk, the 'data' chunk's header
  // and the samples.
  std::vector<std::size_t> cuts = {4, 8, 12, 20, 30};
  if (data) {
    cuts.insert(cuts.end(), {*data, *data + 4, *data + 8});
    cuts.push_back(*data + 8 + (wav.size() - *data - 8) / 2 + 1);
  }
  for (const std::size_t cut : cuts)
    if (cut < wav.size()) add("cut-" + std::to_string(cut), wav.substr(0, cut));

  // Stretched: sizes that claim more, or less, than the file holds.
  if (data) {
    const std::uint32_t size = get_le32(wav, *data + 4);
    add("data-size-x16", with_data_size(wav, size * 16));
    add("data-size-max", with_data_size(wav, 0xFFFFFFFFu));
    add("data-size-0", with_data_size(wav, 0));
  }
  {
    std::string riff_zero = wav;
    put_le(riff_zero, 4, 4, 0);
    add("riff-size-0", riff_zero);
    std::string junk = wav;
    junk.insert(12, std::string("JUNK\x06\x00\x00\x00" "abcdef", 14));
    put_le(junk, 4, 4, get_le32(junk, 4) + 14);
    add("junk-chunk", junk);
  }

  // Corrupted: absurd values in each field of the format chunk.
  if (!fmt) return;
  struct field_value {
    const char* name;
    fmt_field field;
    std::uint32_t value;
  };
  const field_value corruptions[] = {
      {"tag-0", fmt_format_tag, 0},         {"tag-extensible", fmt_format_tag, 0xFFFE},
      {"tag-mp3", fmt_format_tag, 0x55},    {"channels-0", fmt_channels, 0},
      {"channels-max", fmt_channels, 0xFFFF}, {"channels-1024", fmt_channels, 1024},
      {"rate-0", fmt_frame_rate, 0},        {"rate-1", fmt_frame_rate, 1},
      {"rate-999", fmt_frame_rate, 999},    {"rate-768001", fmt_frame_rate, 768001},
      {"rate-max", fmt_frame_rate, 0xFFFFFFFFu}, {"byte-rate-0", fmt_byte_rate, 0},
      {"block-align-0", fmt_block_align, 0}, {"block-align-1", fmt_block_align, 1},
      {"block-align-max", fmt_block_align, 0xFFFF}, {"bits-0", fmt_bits, 0},
      {"bits-1", fmt_bits, 1},              {"bits-max", fmt_bits, 0xFFFF},
  };
  for (const field_value& corruption : corruptions)
    add(corruption.name, with_fmt_field(wav, corruption.field, corruption.value));
  if (get_le32(wav, *fmt + 4) >= 20) {
    for (const std::uint32_t samples_per_block : {0u, 1u, 0xFFFFu})
      add("samples-per-block-" + std::to_string(samples_per_block),
          with_fmt_field(wav, fmt_samples_per_block, samples_per_block));
  }
}

}  // namespace

std::optional<std::size_t> find_chunk(std::string_view wav, std::string_view id) {
  std::size_t offset = 12;
  while (offset + 8 <= wav.size()) {
    if (wav.substr(offset, 4) == id) return offset;
    const std::uint32_t size = get_le32(wav, offset + 4);
    offset += 8 + std::size_t{size} + (size & 1u);
  }
  return std::nullopt;
}

void put_le(std::string& bytes, std::size_t offset, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
}

std::string with_fmt_field(std::string wav, fmt_field field, std::uint32_t value) {
  const std::optional<std::size_t> fmt = find_chunk(wav, "fmt ");
  if (!fmt) return wav;
  const int width = field == fmt_frame_rate || field == fmt_byte_rate ? 4 : 2;
  const std::size_t offset = *fmt + 8 + field;
  if (offset + static_cast<std::size_t>(width) <= wav.size()) put_le(wav, offset, width, value);
  return wav;
}

std::string with_empty_chunks_first(std::string wav, std::size_t count) {
  if (wav.size() < 12) return wav;
  std::string junk;
  for (std::size_t i = 0; i < count; ++i) junk.append("JUNK\0\0\0\0", 8);
  wav.insert(12, junk);
  put_le(wav, 4, 4, get_le32(wav, 4) + static_cast<std::uint32_t>(junk.size()));
  return wav;
}

std::string with_data_size(std::string wav, std::uint32_t size) {
  const std::optional<std::size_t> data = find_chunk(wav, "data");
  if (data && *data + 8 <= wav.size()) put_le(wav, *data + 4, 4, size);
  return wav;
}

std::vector<named_input> valid_clip_seeds() { return valid_clips(); }

std::vector<named_input> clip_seeds() {
  std::vector<named_input> seeds = valid_clips();
  const std::size_t valid_count = seeds.size();
  for (std::size_t i = 0; i < valid_count; ++i) add_damaged(named_input(seeds[i]), seeds);
  return seeds;
}

std::vector<named_input> metadata_seeds() {
  using namespace std::string_literals;
  // The names the metadata fuzz target's folder holds: a.wav (a file),
  // l (a link to it) and d (a folder).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain", "a.wav|Hello there|hello there\nl|linked\nd|a folder\nmissing.wav|gone\n"},
      {"terminators", "a.wav|one\r\na.wav|two\ra.wav|three\n\r\n\r\ra.wav|last"},
      {"bom", "\xEF\xBB\xBF" "a.wav|first\n\xEF\xBB\xBF" "a.wav|not at the start\n"},
      {"skipped", "\n|no name\na.wav\n.|dot\n..|dots\n../a.wav|up\n/a.wav|absolute\n"},
      {"windows-names", "C:a.wav|drive\r\nsub\\a.wav|backslash\r\nc:|x\r\n"},
      {"bars", "a.wav||\na.wav|a|b|c|d\na.wav|\n"},
      {"nul", "a.wav\0|nul after the name\na.wav\0.txt|inside\na.wav|te\0xt\n"s},
      {"utf8", "a.wav|Grüße, こんにちは, 🎤, e\xCC\x81, \xE2\x80\x8F" "rtl\n"},
      {"invalid-utf8", "a.wav|fine\na.wav|caf\xC3\na.wav|after\n"},
      {"overlong", "a.wav|\xC0\xAF\na.wav|\xE0\x80\xAF\n"},
      {"surrogate", "a.wav|\xED\xA0\x80\n"},
      {"above-max", "a.wav|\xF4\x90\x80\x80\n"},
      {"control", "a\x01.wav|ctl\na\x1B[31m.wav|esc\n\x7F|del\n"},
  };
  const std::vector<std::pair<std::string, std::string>> feeds = {
      {"block-1", "\x00\x00"s}, {"block-7", "\x06\x00"s}, {"block-64", "\x3F\x00"s},
      {"blocks-varying", "\x02\x05"s}};
  std::vector<named_input> seeds;
  for (const auto& [feed_name, feed] : feeds)
    for (const auto& [file_name, file] : files)
      seeds.push_back({file_name + "-" + feed_name, feed + file});
  return seeds;
}

}  // namespace clipcorpus::fuzz
