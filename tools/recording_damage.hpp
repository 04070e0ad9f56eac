#pragma once
// Damaged copies of a clean WAV file, the way recorders, pipes and taggers
// leave them, and real recordings decoded into clean files to damage. The
// truth for every copy is the clean file's conversion target.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace clipcorpus::samples {

enum class damage {
  never_finalised,         ///< RIFF size up to the data chunk's header, data size 0
  never_finalised_riff_8,  ///< RIFF size 8, data size 0: libsndfile killed before sf_close
  streamed,                ///< RIFF and data size 0xFFFFFFFF
  stale_1,                 ///< both sizes describe the first 1 % of the samples
  stale_10,
  stale_50,
  correct_id3v1,  ///< appended to the correct file
  correct_apev2,
  correct_list_chunk,
  correct_text_line,
  correct_random_bytes,
  correct_three_zeros,
  never_finalised_id3v1,  ///< appended to the never_finalised copy
  never_finalised_apev2,
  never_finalised_list_chunk,
  never_finalised_text_line,
  never_finalised_random_bytes,
  never_finalised_three_zeros,
};

/// Every kind, in the order above.
const std::vector<damage>& all_damages();

/// e.g. "stale_10", "never_finalised+id3v1".
std::string_view damage_name(damage kind);

/// `clean` must be RIFF/WAVE with 'fmt ' before 'data', the data chunk last
/// (a pad byte after it at most) and both sizes right; throws
/// std::invalid_argument otherwise.
std::string damaged_copy(std::string_view clean, damage kind);

/// Samples of a recording as libsndfile decodes them (normalised doubles,
/// exact for integer PCM, µ-law and A-law), interleaved.
struct decoded_recording {
  int channels = 0;
  int rate = 0;
  int format = 0;  ///< libsndfile's format of the file read
  std::vector<double> samples;
  std::int64_t frames() const {
    return channels == 0 ? 0 : static_cast<std::int64_t>(samples.size()) / channels;
  }
};

/// Reads the whole file through sf_open; throws std::runtime_error.
decoded_recording decode_recording(const std::filesystem::path& path);

/// The libsndfile subtype a clean copy keeps: a WAV file's own where it is
/// 8/16/24/32-bit PCM, float, double, µ-law or A-law, else 16-bit PCM.
int own_encoding(int format);

/// The encodings a share of the recordings is also written in.
std::vector<int> extra_encodings();

/// A WAV file with the canonical 44-byte header holding `recording` in the
/// libsndfile subtype `encoding` (one of those own_encoding returns),
/// rounded to nearest and clipped where the encoding is coarser.
std::string canonical_wav(const decoded_recording& recording, int encoding);

/// The audio files below each of `roots` (a file stands for itself) with a
/// name ending in one of `extensions` (".wav"), sorted; missing roots skipped.
std::vector<std::filesystem::path> find_recordings(const std::vector<std::filesystem::path>& roots,
                                                    const std::vector<std::string>& extensions);

/// What a damaged copy converted to, against the clean file's target.
struct verdict {
  bool refused = false;     ///< the conversion threw
  std::string reason;       ///< its message
  std::int64_t frames = 0;  ///< target frames of the copy less the truth's
  std::int64_t truth_frames = 0;
  bool identical = false;
  std::int64_t first_difference = -1;  ///< target frame, when the lengths agree
  std::int64_t same_leading_frames = 0;  ///< target frames at the start equal to the truth's
};

/// Target frames of a converted file: (size - 44) / 2.
std::int64_t target_frames(const std::vector<char>& target);

/// Converts `copy` and compares its target with `truth`.
verdict judge(const std::vector<char>& truth, std::string_view copy, const std::string& label);

/// e.g. "4410 of 22050 target frames lost", "identical", "refused: ...".
std::string describe(const verdict& result);

/// Every damaged copy of `clean` judged against its target, in the order of
/// all_damages(); throws what the conversion of `clean` itself throws.
std::vector<verdict> judge_damages(const std::string& clean, const std::string& label);

/// One clean file made of a recording, and its copies' verdicts.
struct recording_verdicts {
  std::filesystem::path path;
  int encoding = 0;
  std::int64_t frames = 0;  ///< the recording's
  int rate = 0;
  std::string failure;      ///< why it was not judged: a failed decoding or clean conversion
  std::vector<verdict> verdicts;
};

/// Which encodings the `index`th recording, of libsndfile format `format`, is judged in.
using encoding_choice = std::function<std::vector<int>(std::size_t index, int format)>;

/// Decodes each of `paths` and judges the clean files `choose` picks, on up
/// to `threads` threads; in the order of `paths`, then of the encodings.
std::vector<recording_verdicts> judge_recordings(const std::vector<std::filesystem::path>& paths,
                                                 const encoding_choice& choose, unsigned threads);

}  // namespace clipcorpus::samples
