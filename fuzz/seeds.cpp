/*
 * Builds the seed corpora for the fuzz targets. valid_clips encodes a speech-like signal for each
 * clip_kind through the sample_audio helpers. clip_seeds then appends, for each valid clip only,
 * damaged copies (cut short, sizes stretched, format fields set to extremes) and surrounded copies
 * (bytes after the file or around its data chunk). find_chunk, put_le and the with_ helpers edit
 * copies of a WAV at the offsets a chunk walk finds. metadata_seeds pairs each list file with each
 * two-byte feed.
 */
#include "fuzz/seeds.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "tools/sample_audio.hpp"

namespace clipcorpus::fuzz {

namespace {

// Reads four bytes at offset as a little-endian value; there is no bounds check, so the caller
// must have four bytes there.
std::uint32_t get_le32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return value;
}

// One clip to generate: the libsndfile format (container and encoding bits), frame rate, channel
// count and frame count.
struct clip_kind {
  int format;
  int rate;
  int channels;
  std::int64_t frames;
};

// Names the container from libsndfile's type bits for use in seed names; any type other than WAVEX
// or RF64 is named "wav".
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
  // Fixed extras: a mono 16-bit 22050 clip in the target's own format, an 8-bit clip at a low
  // rate, six-channel and float WAVEX, and 24-bit RF64.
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
  // The seed rises by one per kind, so each clip's speech_like call gets a different seed.
  std::uint32_t seed = 1;
  for (const clip_kind& kind : clip_kinds()) {
    const std::vector<char> bytes = samples::clip_bytes(
        {kind.format, kind.rate, kind.channels, kind.frames}, samples::speech_like(kind.rate, seed++));
    // Names take the form <encoding>-<container>-<rate>-<channels>, so a stereo 44100 WAV clip
    // ends in "-wav-44100-2"; the damaged and surrounded copies add their own suffix.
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
    // One byte past the middle of the samples. Example: data at 36 in a 1236-byte file gives 36 +
    // 8 + 596 + 1 = 641.
    cuts.push_back(*data + 8 + (wav.size() - *data - 8) / 2 + 1);
  }
  // A cut at or past the end would copy the whole file, so it is skipped.
  for (const std::size_t cut : cuts)
    if (cut < wav.size()) add("cut-" + std::to_string(cut), wav.substr(0, cut));

  // Stretched: sizes that claim more, or less, than the file holds.
  if (data) {
    const std::uint32_t size = get_le32(wav, *data + 4);
    // size * 16 is computed in 32 bits, so for large sizes it wraps modulo 2^32.
    add("data-size-x16", with_data_size(wav, size * 16));
    add("data-size-max", with_data_size(wav, 0xFFFFFFFFu));
    add("data-size-0", with_data_size(wav, 0));
  }
  {
    std::string riff_zero = wav;
    put_le(riff_zero, 4, 4, 0);
    add("riff-size-0", riff_zero);
    std::string junk = wav;
    // A 14-byte JUNK chunk (an 8-byte header and a 6-byte even payload, so no pad byte) goes right
    // after the RIFF header, and the RIFF size grows by the same 14.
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
  // The samples-per-block field lies past the basic 16 bytes, so it is set only when the chunk's
  // own size field is at least 20.
  if (get_le32(wav, *fmt + 4) >= 20) {
    for (const std::uint32_t samples_per_block : {0u, 1u, 0xFFFFu})
      add("samples-per-block-" + std::to_string(samples_per_block),
          with_fmt_field(wav, fmt_samples_per_block, samples_per_block));
  }
}

// Bytes after the clip, and around its data chunk, of the kinds real files
// carry: padding, tags, a stray chunk, a second file, a header never
// patched after its first block, an empty data chunk and RF64's ds64.
void add_surrounded(const named_input& clip, std::vector<named_input>& seeds) {
  using namespace std::string_literals;
  const std::string& wav = clip.bytes;
  const std::optional<std::size_t> data = find_chunk(wav, "data");
  // Without a whole data chunk header the placements below cannot be found, so the clip gets no
  // surrounded copies.
  if (!data || *data + 8 > wav.size()) return;
  const auto add = [&](const std::string& what, std::string bytes) {
    seeds.push_back({clip.name + "-" + what, std::move(bytes)});
  };
  // trailed appends bytes after the whole file, past any pad byte and any later chunks.
  const auto trailed = [&](const std::string& what, const std::string& tail) { add(what, wav + tail); };

  for (const std::size_t zeros : {1u, 8u, 512u, 4096u}) trailed("zeros-" + std::to_string(zeros), std::string(zeros, '\0'));
  trailed("ff-run", std::string(64, '\xFF'));
  // Pads up to the next multiple of 128; a file already on a multiple gets a full 128 bytes, since
  // 128 - 0 is 128.
  trailed("xmodem-padding", std::string(128 - wav.size() % 128, '\x1A'));
  std::string random(3000, '\0');
  // A xorshift generator running from a fixed state, so the trailing bytes are the same on every
  // run; each byte is the top eight bits of the state.
  std::uint32_t state = 2463534242u;
  for (char& byte : random) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  trailed("random-3000", random);
  trailed("random-7", random.substr(0, 7));
  // 128 bytes: "TAG" and 125 zero bytes, of which the first five become "Title"; replace keeps the
  // length.
  std::string id3v1 = "TAG" + std::string(125, '\0');
  id3v1.replace(3, 5, "Title");
  trailed("id3v1", id3v1);
  trailed("id3v1-newline", id3v1 + "\n");
  // An APEv2 footer with one item, and the header that starts it.
  const std::string item = "\x05\0\0\0\0\0\0\0Title\0Hello"s;
  // Header and footer share one layout: the word at 12 is set from the item's size plus 32, the
  // word at 16 is set to 1, and the two differ only in the word at 20.
  std::string ape_footer = "APETAGEX\xD0\x07\0\0"s + std::string(16, '\0') + std::string(8, '\0');
  put_le(ape_footer, 12, 4, static_cast<std::uint32_t>(item.size() + 32));
  put_le(ape_footer, 16, 4, 1);
  std::string ape_header = ape_footer;
  put_le(ape_header, 20, 4, 0xA0000000u);
  put_le(ape_footer, 20, 4, 0x80000000u);
  trailed("apev2", ape_header + item + ape_footer);
  const std::string lyrics = "LYRICSBEGININD0000210";
  trailed("lyrics3v2", lyrics + "000021LYRICS200");
  trailed("lyrics3v1", "LYRICSBEGINHello thereLYRICSEND");
  trailed("text-line", "recorded by me\n");
  // A LIST chunk after the file, outside the size the RIFF header gives; the cut form keeps its
  // first 15 bytes, which ends partway into its payload.
  const std::string list = "LIST\x1A\0\0\0INFOISFT\x0E\0\0\0clipcorpus 1\0\0"s;
  trailed("chunk-outside", list);
  trailed("chunk-outside-cut", list.substr(0, 15));
  trailed("second-file", wav);
  const std::uint32_t data_size = get_le32(wav, *data + 4);
  const std::size_t data_end = *data + 8 + data_size;
  // The seeds below edit around the end of the samples, so a data size that points past the file
  // ends them here.
  if (data_end > wav.size()) return;
  // One stray byte right after the data, before any pad byte.
  add("stray-byte", wav.substr(0, data_end) + "\x80" + wav.substr(data_end));

  // A header written once with the first part's size and never patched.
  const std::optional<std::size_t> fmt = find_chunk(wav, "fmt ");
  // Only plain RIFF files get these seeds, because each rewrites the RIFF size at offset 4.
  if (fmt && wav.substr(0, 4) == "RIFF") {
    // The block alignment, read as two little-endian bytes from the format payload; 0 becomes 1 so
    // the division below stays defined.
    std::size_t unit = static_cast<unsigned char>(wav[*fmt + 8 + fmt_block_align]) |
                       static_cast<std::size_t>(static_cast<unsigned char>(wav[*fmt + 9 + fmt_block_align])) << 8;
    if (unit == 0) unit = 1;
    // The first part is a third of the samples, rounded down to whole blocks and at least one
    // block. Example: 1200 data bytes with 4-byte blocks give 400, so the header claims 400 bytes
    // while all 1200 follow.
    const std::size_t first = std::max<std::size_t>(unit, data_size / 3 / unit * unit);
    if (first < data_size) {
      std::string stale = wav.substr(0, data_end);
      put_le(stale, *data + 4, 4, static_cast<std::uint32_t>(first));
      // The RIFF size then covers the file only up to the end of that first part, 436 for data at
      // 36.
      put_le(stale, 4, 4, static_cast<std::uint32_t>(*data + 8 + first - 8));
      add("stale-header", stale);
      add("stale-header-then-zeros", stale + std::string(2048, '\0'));
    }
    // A finalised empty clip with metadata after its data chunk.
    std::string empty = wav.substr(0, *data + 4) + "\0\0\0\0"s + list;
    put_le(empty, 4, 4, static_cast<std::uint32_t>(empty.size() - 8));
    add("empty-then-list", empty);
    add("empty-then-id3v1", wav.substr(0, *data + 4) + "\0\0\0\0"s + id3v1);
    std::string empty_zeros = wav.substr(0, *data + 4) + "\0\0\0\0"s + std::string(64, '\0');
    put_le(empty_zeros, 4, 4, static_cast<std::uint32_t>(empty_zeros.size() - 8));
    add("empty-then-zeros", empty_zeros);
    // An empty data chunk before the real one.
    std::string twice = wav;
    twice.insert(*data, "data\0\0\0\0"s);
    put_le(twice, 4, 4, get_le32(twice, 4) + 8);
    add("empty-data-first", twice);
  }
  // RF64: the data chunk's size holding other bits than ds64's.
  if (wav.substr(0, 4) == "RF64") {
    if (const std::optional<std::size_t> ds64 = find_chunk(wav, "ds64"); ds64 && *ds64 + 24 <= wav.size()) {
      std::string low = wav;
      // ds64 must hold 24 bytes for its low data-size word at 16 to be read; the data chunk's own
      // size becomes a quarter of that word, so the two disagree.
      put_le(low, *data + 4, 4, get_le32(wav, *ds64 + 16) / 4);
      add("ds64-over-data-size", low);
    }
  }
}

}  // namespace

// Walks the chunks after the 12-byte RIFF header and returns the offset of the first header with
// this id. Each step skips the 8-byte header, the size, and a pad byte when the size is odd: "fmt
// " of size 16 at 12 leads to 36, and a chunk of size 7 at 36 leads to 52. The walk gives nothing
// once fewer than 8 bytes remain, as when a size points past the end.
std::optional<std::size_t> find_chunk(std::string_view wav, std::string_view id) {
  std::size_t offset = 12;
  while (offset + 8 <= wav.size()) {
    if (wav.substr(offset, 4) == id) return offset;
    const std::uint32_t size = get_le32(wav, offset + 4);
    offset += 8 + std::size_t{size} + (size & 1u);
  }
  return std::nullopt;
}

// Writes the low width bytes of value, little-endian, at offset; nothing is appended, so bytes
// must already reach offset + width.
void put_le(std::string& bytes, std::size_t offset, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
}

// field is used as a byte offset into the format payload; the frame rate and byte rate are 4 bytes
// wide and every other field 2. The copy comes back unchanged when there is no format chunk or the
// field lies past the end.
std::string with_fmt_field(std::string wav, fmt_field field, std::uint32_t value) {
  const std::optional<std::size_t> fmt = find_chunk(wav, "fmt ");
  if (!fmt) return wav;
  const int width = field == fmt_frame_rate || field == fmt_byte_rate ? 4 : 2;
  const std::size_t offset = *fmt + 8 + field;
  if (offset + static_cast<std::size_t>(width) <= wav.size()) put_le(wav, offset, width, value);
  return wav;
}

// Inserts count empty JUNK chunks after the RIFF header and raises the RIFF size by 8 for each, so
// count 3 adds 24; an input under 12 bytes comes back unchanged.
std::string with_empty_chunks_first(std::string wav, std::size_t count) {
  if (wav.size() < 12) return wav;
  std::string junk;
  for (std::size_t i = 0; i < count; ++i) junk.append("JUNK\0\0\0\0", 8);
  wav.insert(12, junk);
  put_le(wav, 4, 4, get_le32(wav, 4) + static_cast<std::uint32_t>(junk.size()));
  return wav;
}

// Only the data chunk's size field changes, and only when its whole header lies inside the file.
std::string with_data_size(std::string wav, std::uint32_t size) {
  const std::optional<std::size_t> data = find_chunk(wav, "data");
  if (data && *data + 8 <= wav.size()) put_le(wav, *data + 4, 4, size);
  return wav;
}

std::vector<named_input> valid_clip_seeds() { return valid_clips(); }

std::vector<named_input> clip_seeds() {
  std::vector<named_input> seeds = valid_clips();
  // Only the valid clips, counted before the loop, get copies; the copies appended during the loop
  // are not damaged again.
  const std::size_t valid_count = seeds.size();
  for (std::size_t i = 0; i < valid_count; ++i) {
    // A copy is passed because push_back may move the vector's storage, which would leave a
    // reference into seeds dangling.
    add_damaged(named_input(seeds[i]), seeds);
    add_surrounded(named_input(seeds[i]), seeds);
  }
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
  // Each feed is the pair of bytes check_metadata_input reads before the file. A first byte f with
  // step 0 gives blocks of f % 64 + 1 bytes, so 06 00 gives 7 and 3F 00 gives 64, while 02 05
  // gives 3, 8, 13, ...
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
