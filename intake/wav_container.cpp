#include "intake/wav_container.hpp"

#include "intake/sample_end.hpp"
#include "intake/trailing_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace clipcorpus {

namespace {

constexpr std::uint32_t size_unknown = 0xFFFFFFFFu;  // a pipe's size, or RF64's "see ds64"
constexpr std::size_t longest_format = 256;          // more than any tag reads

bool printable_id(const char* id) {
  return std::all_of(id, id + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The start of a file, named when it is another container or MPEG audio.
std::string other_container(std::string_view start) {
  const auto starts = [&](std::string_view prefix) { return start.substr(0, prefix.size()) == prefix; };
  if (start.empty()) return "the file is empty";
  if (starts("fLaC")) return "not a WAV file (FLAC data)";
  if (starts("OggS")) return "not a WAV file (Ogg data)";
  if (starts("FORM") && start.size() >= 12 &&
      (start.substr(8, 4) == "AIFF" || start.substr(8, 4) == "AIFC"))
    return "not a WAV file (AIFF data)";
  if (starts("NIST_1A")) return "not a WAV file (NIST SPHERE data)";
  if (starts("riff")) return "not a WAV file (Wave64 data)";
  if (starts(".snd")) return "not a WAV file (AU data)";
  if (starts("caff")) return "not a WAV file (CAF data)";
  if (starts("\x1A\x45\xDF\xA3")) return "not a WAV file (WebM or Matroska data)";
  if (start.size() >= 8 && start.substr(4, 4) == "ftyp") return "not a WAV file (MP4 or M4A data)";
  if (starts("RIFF") && start.size() >= 12 && start.substr(8, 4) == "XWMA") return "not a WAV file (xWMA data)";
  if (starts("ID3")) return "not a WAV file (MPEG data)";
  if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0xFF &&
      (static_cast<unsigned char>(start[1]) & 0xE0) == 0xE0)
    return "not a WAV file (MPEG data)";
  return "not a WAV file";
}

// The size of an ID3v2 tag at `offset`, header and footer included;
// nothing when there is none.
std::optional<std::uint64_t> id3v2_size(bounded_reader& in, std::uint64_t offset) {
  std::array<char, 10> header{};
  if (!in.exactly(offset, header) || std::string_view(header.data(), 3) != "ID3") return std::nullopt;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    const auto byte = static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    if (byte & 0x80) return std::nullopt;  // not a synchsafe size
    size = (size << 7) | byte;
  }
  const bool footer = (static_cast<unsigned char>(header[5]) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

// What the walk needs of each encoding.
struct encoding_rules {
  bool known = false;
  bool block_codec = false;
  std::size_t extension_needed = 0;
};

encoding_rules rules_of(std::uint16_t encoding) {
  switch (encoding) {
    case tag_pcm:
    case tag_float:
    case tag_alaw:
    case tag_ulaw: return {true, false, 0};
    case tag_ima_adpcm:
    case tag_gsm610: return {true, true, 2};
    case tag_ms_adpcm: return {true, true, 4};  // and the coefficients it counts
    case tag_nms_adpcm:
    case tag_g721: return {true, true, 0};
    default: return {};
  }
}

std::string hex_digits(std::uint32_t value, int digits) {
  static const char hex[] = "0123456789abcdef";
  std::string text = "0x" + std::string(static_cast<std::size_t>(digits), '0');
  for (int i = digits + 1; i >= 2; --i, value >>= 4) text[static_cast<std::size_t>(i)] = hex[value & 0xF];
  return text;
}
std::string hex4(std::uint32_t value) { return hex_digits(value, 4); }
std::string hex8(std::uint32_t value) { return hex_digits(value, 8); }

// Why the block layout of an ADPCM or GSM format chunk cannot be decoded:
// its block size and samples per block must agree as the codec lays them
// out. Empty when they do.
std::string block_layout_refusal(const wav_format& format) {
  const std::int64_t channels = format.channels;
  const std::int64_t block = format.block_align;
  const std::int64_t per_block = format.samples_per_block;
  const auto disagree = [&](const char* codec, std::int64_t expected) {
    return std::string(codec) + " blocks of " + std::to_string(block) + " bytes hold " +
           std::to_string(std::max<std::int64_t>(expected, 0)) + " samples, not the " +
           std::to_string(per_block) + " its format chunk says";
  };
  switch (format.encoding) {
    case tag_ima_adpcm:
      if (block <= 4 * channels) return "IMA ADPCM blocks of " + std::to_string(block) + " bytes hold no samples";
      if (per_block != 2 * (block - 4 * channels) / channels + 1)
        return disagree("IMA ADPCM", 2 * (block - 4 * channels) / channels + 1);
      return {};
    case tag_ms_adpcm:
      if (block < 7 * channels) return "MS ADPCM blocks of " + std::to_string(block) + " bytes hold no samples";
      if (per_block != 2 * (block - 6 * channels) / channels || per_block < 7 * channels)
        return disagree("MS ADPCM", 2 * (block - 6 * channels) / channels);
      return {};
    case tag_gsm610:
      if (channels != 1) return "GSM 6.10 with more than one channel is not supported";
      return {};
    case tag_nms_adpcm:
      if (channels != 1) return "NMS ADPCM with more than one channel is not supported";
      if (format.bits < 2 || format.bits > 4)
        return "unsupported NMS ADPCM width of " + std::to_string(format.bits) + " bits";
      return {};
    case tag_g721:
      if (channels != 1) return "G.721 ADPCM with more than one channel is not supported";
      return {};
    default: return {};
  }
}

// Reads the format chunk's body of `size` bytes at `body`; a refusal when
// it does not describe a clip the corpus takes.
std::string read_format(bounded_reader& in, field_order order, std::uint64_t body, std::uint32_t size,
                        wav_format& format, std::uint32_t& mends) {
  std::array<char, longest_format> bytes{};
  const std::size_t got = in.get(body, bytes.data(), std::min<std::size_t>(size, bytes.size()));
  if (got < 16) return got < size ? "the file ends inside its header" : "the format chunk is too short";
  const char* b = bytes.data();
  format.tag = static_cast<std::uint16_t>(order.at(b, 2));
  format.channels = static_cast<std::uint16_t>(order.at(b + 2, 2));
  format.frame_rate = order.at(b + 4, 4);
  format.block_align = static_cast<std::uint16_t>(order.at(b + 12, 2));
  format.bits = static_cast<std::uint16_t>(order.at(b + 14, 2));
  // The extension goes as far as the chunk does, whatever its size says.
  const std::size_t extension =
      got >= 18 ? std::min<std::size_t>(order.at(b + 16, 2), got - 18) : 0;
  format.encoding = format.tag;
  if (format.tag == tag_extensible) {
    if (extension < 22) return "the format chunk is cut short";
    // The subformat GUID's first field is 4 bytes, in the file's byte order.
    const std::uint32_t subformat = order.at(b + 24, 4);
    if (subformat > 0xFFFF) return "unsupported format tag " + hex8(subformat);
    format.encoding = static_cast<std::uint16_t>(subformat);
  }
  if (format.encoding == tag_mpeg || format.encoding == tag_mpeg_layer3)
    return "MPEG audio in a WAV file is not supported";
  const encoding_rules rules = rules_of(format.encoding);
  if (!rules.known || (format.tag == tag_extensible && rules.block_codec))
    return "unsupported format tag " + hex4(format.encoding);
  std::size_t needed = format.tag == tag_extensible ? 22 : rules.extension_needed;
  if (format.encoding == tag_ms_adpcm && extension >= 4) needed += 4 * std::size_t{order.at(b + 20, 2)};
  if (extension < needed) return "the format chunk is cut short";
  if (rules.block_codec && extension >= 2)
    format.samples_per_block = static_cast<std::uint16_t>(order.at(b + 18, 2));
  if (format.encoding == tag_ms_adpcm && extension >= 4)
    format.coefficients = static_cast<std::uint16_t>(order.at(b + 20, 2));

  if (format.channels == 0) return "it has no channels";
  if (format.frame_rate < lowest_source_rate || format.frame_rate > highest_source_rate)
    return "unsupported frame rate " + std::to_string(format.frame_rate);
  if (format.encoding == tag_pcm && format.bits == 0) return "0 bits per sample";
  if (format.encoding == tag_pcm && format.bits > 32 && format.bits != 64)
    return "unsupported sample width of " + std::to_string(format.bits) + " bits";
  if (format.encoding == tag_float && format.bits != 32 && format.bits != 64)
    return "unsupported sample width of " + std::to_string(format.bits) + " bits";
  if (rules.block_codec && format.block_align == 0) return "block size 0";
  if (format.encoding == tag_ima_adpcm && format.samples_per_block == 0) return "0 samples per block";
  if (std::string why = block_layout_refusal(format); !why.empty()) return why;

  format.chunk.assign(b, got >= 18 ? 18 + extension : 16);
  if (got >= 18) {
    const auto mended = static_cast<std::uint16_t>(extension);
    if (mended != order.at(b + 16, 2)) mends |= mend_format_extension;
    format.chunk[16] = static_cast<char>(order.big ? mended >> 8 : mended & 0xFF);
    format.chunk[17] = static_cast<char>(order.big ? mended & 0xFF : mended >> 8);
  }
  return {};
}

struct chunk_header {
  char id[4];
  std::uint32_t size;
  bool is(std::string_view name) const { return std::string_view(id, 4) == name; }
};

// The fixed fields a metadata chunk needs before libsndfile's parser reads
// it right; 0 for chunks it has no rule for.
std::uint32_t metadata_fields(const chunk_header& header) {
  if (header.is("acid")) return 24;
  if (header.is("smpl")) return 36;
  if (header.is("fact") || header.is("cue ") || header.is("LIST")) return 4;
  if (header.is("PEAK")) return 16;
  if (header.is("inst")) return 7;
  if (header.is("bext")) return 602;
  return 0;
}

}  // namespace

std::string mend_names(std::uint32_t mends) {
  static const char* const names[] = {
      "ID3v2 tag in front",     "format extension size", "missing pad byte",
      "format after the data",  "short metadata chunk",  "data to the end of a header never finalised",
      "tail taken",             "empty data chunk skipped", "short last block",
      "64-bit PCM narrowed",    "ds64 data size",        "tags or padding at the end left out"};
  std::string text;
  for (std::size_t bit = 0; bit < std::size(names); ++bit) {
    if ((mends & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += names[bit];
  }
  return text;
}

container_reading read_container(std::uint64_t file_size, const byte_reader& read) {
  bounded_reader in(read, file_size);
  container_reading result;
  const auto refuse = [&](std::string why) {
    result.refusal = std::move(why);
    return result;
  };

  wav_plan plan;
  std::uint64_t start = 0;
  if (const std::optional<std::uint64_t> tag = id3v2_size(in, 0)) {
    start = *tag;
    plan.mends |= mend_id3v2_prefix;
  }
  std::array<char, 12> riff{};
  const std::size_t riff_got = in.get(start, riff.data(), riff.size());
  const std::string_view form(riff.data(), riff_got);
  const std::string_view id = form.substr(0, 4);
  const bool rf64 = id == "RF64";
  const bool riff_like = id == "RIFF" || id == "RIFX" || rf64;
  if (!riff_like || (riff_got == 12 && form.substr(8, 4) != "WAVE")) {
    if (start > 0) return refuse("not a WAV file (MPEG data)");
    std::array<char, 12> head{};
    return refuse(other_container(std::string_view(head.data(), in.get(0, head.data(), head.size()))));
  }
  if (riff_got < 12) return refuse("the file ends inside its header");
  const field_order order{id == "RIFX"};

  plan.big_endian = order.big;
  bool have_format = false;
  bool have_data = false;
  bool data_empty = false;   // a data chunk of size 0 (or short of a frame) that a later one may replace
  bool data_before_format = false;  // the data chunk found stands before the format chunk
  bool data_settled = false; // no chunk after the data is read
  bool runs_to_end = false;  // the samples run to the end of the file
  std::uint64_t riff_end = start + 8 + order.at(riff.data() + 4, 4);
  std::optional<std::uint64_t> ds64_data;

  // Reads the chunk header at `offset`; false when the file ends inside it.
  const auto header_at = [&](std::uint64_t offset, chunk_header& header) {
    std::array<char, 8> bytes{};
    if (!in.exactly(offset, bytes)) return false;
    std::memcpy(header.id, bytes.data(), 4);
    header.size = order.at(bytes.data() + 4, 4);
    return true;
  };
  // A chunk header stands at `offset`: a printable id and a body inside the
  // file (a data chunk may claim more than the file holds).
  const auto chunk_at = [&](std::uint64_t offset) {
    chunk_header header{};
    if (!header_at(offset, header) || !printable_id(header.id)) return false;
    return header.is("data") || offset + 8 + header.size <= file_size;
  };
  // What no recording's samples begin with: a tag, a second RIFF file, or a
  // chunk header: an id as chunks have and a size below 16 MiB, whether or
  // not its body is all in the file. (Low 8-bit or law samples read as
  // letters; as a size, the bytes after them are gigabytes.)
  const auto signature_at = [&](std::uint64_t offset) {
    std::array<char, 12> bytes{};
    const std::size_t got = in.get(offset, bytes.data(), bytes.size());
    const std::string_view text(bytes.data(), got);
    for (const std::string_view tag : {"TAG", "ID3", "APETAGEX", "LYRICSBEGIN"})
      if (text.substr(0, tag.size()) == tag) return true;
    if (got < 8) return false;
    const std::string_view form_id = text.substr(0, 4);
    if ((form_id == "RIFF" || form_id == "RIFX" || form_id == "RF64") && text.substr(8, 4) == "WAVE")
      return true;
    // Loud samples spell ids too; their "size" rarely ends inside the file.
    const std::uint32_t size = order.at(bytes.data() + 4, 4);
    return chunk_like_id(bytes.data()) && size < (1u << 24) &&
           (offset + 8 + size <= file_size || known_chunk_id(std::string_view(bytes.data(), 4)));
  };
  const auto pad_then_signature_at = [&](std::uint64_t offset) {
    char pad = 1;
    return in.get(offset, &pad, 1) == 1 && pad == 0 && signature_at(offset + 1);
  };
  std::optional<std::uint64_t> stale_end;  // a data end that bytes after it may continue
  std::uint64_t offset = start + 12;
  while (offset < file_size && !data_settled) {
    chunk_header header{};
    if (!header_at(offset, header)) {
      if (!have_data) return refuse("the file ends inside its header");
      break;
    }
    // Past the data, only what looks like a chunk is one.
    if (have_data && !chunk_at(offset)) break;
    const std::uint64_t body = offset + 8;
    std::uint64_t size = header.size;
    if (header.is("fmt ") && !have_format) {
      if (std::string why = read_format(in, order, body, header.size, plan.format, plan.mends);
          !why.empty())
        return refuse(std::move(why));
      have_format = true;
      if (have_data && !data_empty) plan.mends |= mend_format_after_data;
    } else if (rf64 && header.is("ds64") && header.size >= 16) {
      std::array<char, 28> sizes{};
      if (in.exactly(body, sizes)) {
        riff_end = start + 8 + order.at64(sizes.data());
        ds64_data = order.at64(sizes.data() + 8);
        // libsndfile's parser reads ds64 first only, and its table whole.
        if (offset != start + 12 || header.size < 28 + 12 * std::uint64_t{order.at(sizes.data() + 24, 4)})
          plan.mends |= mend_ds64_size;
      } else {
        plan.mends |= mend_ds64_size;
      }
    } else if ((!have_data || data_empty) && (header.is("fmt ") || !printable_id(header.id) ||
                                              header.is("RIFF") || header.is("RIFX") || header.is("RF64"))) {
      // A second format chunk, or an id libsndfile's parser stops at.
      plan.mends |= mend_metadata_skipped;
    } else if (header.is("data") && (!have_data || data_empty || (data_before_format && have_format))) {
      // A data chunk before the format chunk gives way to one after it:
      // streaming writers put the format after their only data chunk.
      if (data_empty || have_data) plan.mends |= mend_empty_data_skipped;
      data_before_format = !have_format;
      have_data = true;
      data_empty = false;
      plan.data_offset = body;
      const std::uint64_t available = file_size - std::min(file_size, body);
      std::uint64_t claimed = header.size;
      if (rf64 && ds64_data) {
        if (header.size != size_unknown && header.size != *ds64_data) plan.mends |= mend_ds64_size;
        claimed = *ds64_data;
      } else if (header.size == size_unknown) {
        claimed = available + 1;
      }
      if (claimed == 0 && available > 0) {
        if (riff_end <= body || riff_end > file_size) {
          // A header never finalised (a writer killed before it patched the
          // sizes), or a RIFF size that says nothing either: the samples
          // run to the end of the file.
          plan.mends |= mend_data_to_end;
          runs_to_end = true;
          data_settled = true;
          break;
        }
        // A finalised empty clip: what the RIFF size counts after it is
        // metadata, unless it is a data chunk of its own.
        data_empty = true;
        plan.data_bytes = 0;
        offset = body;
        continue;
      }
      if (claimed > available) {
        // The samples run to the end of the file.
        data_settled = true;
        runs_to_end = true;
        break;
      }
      const std::uint64_t end = body + claimed;
      const std::uint64_t unit = frame_bytes(plan.format) > 0 ? frame_bytes(plan.format) : plan.format.block_align;
      if (have_format && claimed < unit && end < file_size &&
          (signature_at(end) || ((claimed & 1) && pad_then_signature_at(end)))) {
        // Less than a frame, with a chunk after it: a data chunk that a
        // later one replaces, as an empty one.
        data_empty = true;
        plan.data_bytes = 0;
        offset = end + (claimed & 1);
        continue;
      }
      plan.data_bytes = claimed;
      size = claimed;
      // A header written once, early, and never patched: more bytes follow
      // the data, and they are no chunk or tag. Whether they continue the
      // recording is judged on what they hold, whatever the RIFF size says.
      if (end < file_size && !signature_at(end) && !((claimed & 1) && pad_then_signature_at(end))) {
        stale_end = end;
        data_settled = true;
        break;
      }
    } else if (!have_data && size < metadata_fields(header)) {
      plan.mends |= mend_metadata_skipped;
    } else if (!have_data && header.is("cue ")) {
      // libsndfile's parser refuses a cue chunk that holds fewer points than it counts.
      std::array<char, 4> count{};
      if (!in.exactly(body, count) || 4 + 24 * std::uint64_t{order.at(count.data(), 4)} > size)
        plan.mends |= mend_metadata_skipped;
    } else if (!have_data && header.is("PEAK") &&
               (!have_format || size != 8 + 8 * std::uint64_t{plan.format.channels})) {
      // libsndfile's parser refuses a PEAK chunk that is not one peak a channel.
      plan.mends |= mend_metadata_skipped;
    }
    std::uint64_t next = body + size + (size & 1);
    // A pad byte left out: a real pad byte is 0, and no chunk id starts with 0.
    if (size & 1) {
      char pad = 0;
      if (in.get(body + size, &pad, 1) == 1 && pad != 0 && chunk_at(body + size)) {
        next = body + size;
        plan.mends |= mend_missing_pad;
      }
    }
    if (next <= offset) break;  // a size that wraps
    offset = next;
  }
  if (rf64 && !ds64_data) plan.mends |= mend_ds64_size;
  if (!have_format) return refuse("no format chunk");
  if (!have_data) return refuse("no data chunk");
  // A data size of 0 that the RIFF size counts bytes after: judged as the
  // stale size of an empty recording.
  if (data_empty && riff_end > plan.data_offset) stale_end = plan.data_offset;

  const wav_format& format = plan.format;
  const sample_layout layout{format, order, plan.data_offset};
  const std::uint64_t unit = frame_bytes(format) > 0 ? frame_bytes(format) : format.block_align;
  if (runs_to_end && unit > 0) {
    const sample_end samples = end_of_unknown_size(in, layout, file_size);
    std::uint64_t end = samples.end;
    // A block codec's last block ends in padding of its own: in whole
    // blocks, but never into what follows the samples.
    if (const std::uint64_t rest = (end - plan.data_offset) % unit; rest > 0 && frame_bytes(format) == 0)
      end = std::min(samples.first_trailer, end + (unit - rest));
    plan.data_bytes = end - plan.data_offset;
    if (end < file_size) plan.mends |= mend_trailer_left_out;
  }
  if (stale_end && unit > 0) {
    const std::uint64_t end = end_of_stale_size(in, layout, *stale_end, file_size);
    if (end > *stale_end) {
      plan.data_bytes = end - plan.data_offset;
      plan.mends |= mend_tail_taken;
    }
  }
  plan.wide_pcm = format.encoding == tag_pcm && format.bits == 64;
  if (plan.wide_pcm) plan.mends |= mend_wide_pcm;
  const frames_held held = frames_in(format, plan.data_bytes);
  plan.frames = held.frames;
  plan.fill_bytes = held.fill_bytes;
  if (const std::uint64_t frame = frame_bytes(format); frame > 0) plan.data_bytes = *plan.frames * frame;
  else if (format.block_align > 0 && plan.data_bytes % format.block_align != 0 && plan.frames &&
           format.encoding != tag_g721)  // its blocks are the decoder's, not the chunk's
    plan.mends |= mend_short_block;
  result.plan = std::move(plan);
  return result;
}

}  // namespace clipcorpus
