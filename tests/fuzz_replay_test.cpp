// The fuzz targets' checks, run in the test suite: over every seed (so that
// the checks themselves pass what is right), and over every input the
// fuzzers once failed on, kept in fuzz/regressions/ (so that no fault
// comes back).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/clip_check.hpp"
#include "fuzz/container_check.hpp"
#include "fuzz/metadata_check.hpp"
#include "fuzz/seeds.hpp"
#include "intake/clip_conversion.hpp"
#include "tools/memory_conversion.hpp"
#include "tools/recording_damage.hpp"
#include "common/failure.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

std::vector<std::filesystem::path> regressions(const std::string& kind) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder =
      std::filesystem::path(CLIPCORPUS_SOURCE_DIR) / "fuzz/regressions" / kind;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

TEST(FuzzSeeds, MetadataSeedsPassTheChecks) {
  const auto seeds = fuzz::metadata_seeds();
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) EXPECT_EQ(fuzz::check_metadata_input(seed.bytes), "") << seed.name;
}

TEST(FuzzSeeds, ClipSeedsPassTheChecksAndValidOnesConvert) {
  for (const auto& seed : fuzz::valid_clip_seeds())
    EXPECT_TRUE(fuzz::clip_input_converts(seed.bytes)) << seed.name;
  const auto seeds = fuzz::clip_seeds();
  ASSERT_GT(seeds.size(), fuzz::valid_clip_seeds().size());
  for (const auto& seed : seeds) EXPECT_EQ(fuzz::check_clip_input(seed.bytes), "") << seed.name;
}

// An oracle that sees loss as well as addition: each valid seed damaged the
// way writers damage files converts to the clean seed's target, byte for
// byte. (Random bytes, zeros or text after a header never finalised are
// judged on the bytes alone, and seeds are short: those three are the real
// recordings test's. GSM 6.10, G.721 and NMS ADPCM have no framing to
// check and compressed bytes spread as widely as random ones: random bytes
// after them pass for more of the recording.)
TEST(FuzzSeeds, DamagedCopiesOfValidSeedsConvertLikeThem) {
  using samples::damage;
  int judged = 0;
  for (const auto& seed : fuzz::valid_clip_seeds()) {
    const std::vector<char> truth = convert_wav_in_memory(seed.bytes);
    for (const damage kind : samples::all_damages()) {
      if (kind == damage::never_finalised_random_bytes || kind == damage::never_finalised_three_zeros ||
          kind == damage::never_finalised_text_line)
        continue;
      const bool unframed_codec = seed.name.rfind("gsm610", 0) == 0 || seed.name.rfind("g721", 0) == 0 ||
                                  seed.name.rfind("nms-adpcm", 0) == 0;
      if (unframed_codec && kind == damage::correct_random_bytes) continue;
      std::string copy;
      try {
        copy = samples::damaged_copy(seed.bytes, kind);
      } catch (const std::invalid_argument&) {
        break;  // metadata chunks after its data: no clean file to damage
      }
      ++judged;
      const samples::verdict result = samples::judge(truth, copy, "'" + seed.name + "'");
      EXPECT_TRUE(result.identical) << seed.name << " " << samples::damage_name(kind) << ": "
                                    << samples::describe(result);
    }
  }
  EXPECT_GT(judged, 100);
}

// The container walk agrees with its model on every clip seed and finding.
TEST(FuzzSeeds, ContainerWalkAgreesWithItsModel) {
  for (const auto& seed : fuzz::clip_seeds())
    EXPECT_EQ(fuzz::check_container_input(seed.bytes), "") << seed.name;
  for (const std::string kind : {"clip", "container"})
    for (const auto& file : regressions(kind))
      EXPECT_EQ(fuzz::check_container_input(testing::read_file(file)), "") << file.filename();
}

TEST(FuzzRegressions, MetadataFindingsStayFixed) {
  const auto files = regressions("metadata");
  if (files.empty()) GTEST_SKIP() << "no metadata findings kept";
  for (const auto& file : files)
    EXPECT_EQ(fuzz::check_metadata_input(testing::read_file(file)), "") << file.filename();
}

// Each finding also converts from its file exactly as from memory: the
// program and the fuzzer read through the same byte source.
TEST(FuzzRegressions, ClipFindingsStayFixedByEitherRoad) {
  const auto files = regressions("clip");
  ASSERT_FALSE(files.empty());
  testing::scratch_folder folder;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::read_file(file);
    EXPECT_EQ(fuzz::check_clip_input(bytes), "");
    std::string from_memory;
    std::string from_file;
    try {
      const std::vector<char> converted = convert_wav_in_memory(bytes, quoted(file));
      from_memory.assign(converted.begin(), converted.end());
    } catch (const std::exception& error) {
      from_memory = error.what();
    }
    try {
      convert_clip(file, folder / "target.wav");
      from_file = testing::read_file(folder / "target.wav");
    } catch (const std::exception& error) {
      from_file = error.what();
    }
    EXPECT_EQ(from_file, from_memory);
    std::filesystem::remove(folder / "target.wav");
  }
}

// fuzz/library-reports.supp: the UBSan reports inside libsndfile that the
// fuzzers let pass. Each names where it is, for the Debian version the
// fuzzers are built from, why the program's result is right on it, and an
// input that the program must handle right (its checks here, and the
// fuzzers' instrumented replay of the seeds and regressions).
struct library_report {
  std::string location, version, input, why, suppression;
};

// Plain string matching: GCC 12 warns about std::regex's own code under
// the sanitizers.
bool is_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// "<file>:<line> in <function> (libsndfile <version>)": the place and the version.
bool parse_location(std::string_view line, library_report& entry) {
  constexpr std::string_view head = "# location: ";
  constexpr std::string_view library = " (libsndfile ";
  if (line.substr(0, head.size()) != head || line.empty() || line.back() != ')') return false;
  line.remove_prefix(head.size());
  const std::size_t open = line.find(library);
  if (open == std::string_view::npos) return false;
  const std::string_view place = line.substr(0, open);
  const std::string_view version = line.substr(open + library.size(), line.size() - open - library.size() - 1);
  const std::size_t in = place.find(" in ");
  const std::size_t colon = place.rfind(':', in);
  if (in == std::string_view::npos || colon == std::string_view::npos || colon == 0 || version.empty() ||
      version.find(' ') != std::string_view::npos || !is_word(place.substr(in + 4)))
    return false;
  const std::string_view number = place.substr(colon + 1, in - colon - 1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  entry = {std::string(place), std::string(version), {}, {}, {}};
  return true;
}

std::vector<library_report> library_reports(std::string& problems) {
  const std::filesystem::path source(CLIPCORPUS_SOURCE_DIR);
  std::istringstream lines(testing::read_file(source / "fuzz/library-reports.supp"));
  constexpr std::string_view input_head = "# input: fuzz/regressions/clip/";
  std::vector<library_report> reports;
  library_report entry;
  bool in_why = false;
  for (std::string line; std::getline(lines, line);) {
    if (parse_location(line, entry)) {
      in_why = false;
    } else if (line.rfind(input_head, 0) == 0 && line.size() > input_head.size() &&
               line.find(' ', input_head.size()) == std::string::npos) {
      entry.input = line.substr(2 + std::string_view("input: ").size());
    } else if (line.rfind("# why: ", 0) == 0) {
      entry.why = line.substr(7);
      in_why = true;
    } else if (in_why && line.rfind("# ", 0) == 0) {
      entry.why += " " + line.substr(2);
    } else if (!line.empty() && line[0] != '#') {
      entry.suppression = line;
      if (entry.location.empty() || entry.input.empty() || entry.why.empty())
        problems += "'" + line + "' lacks its location, input or why; ";
      reports.push_back(entry);
      entry = {};
      in_why = false;
    }
  }
  return reports;
}

TEST(FuzzLibraryReports, EachIsForTheBuiltVersionAndTheProgramIsRightOnItsInput) {
  const std::filesystem::path source(CLIPCORPUS_SOURCE_DIR);
  const std::string script = testing::read_file(source / "tools/debian-sources.sh");
  const std::size_t named = script.find("libsndfile=");
  ASSERT_NE(named, std::string::npos);
  const std::size_t from = named + std::string_view("libsndfile=").size();
  const std::string built = script.substr(from, script.find(' ', from) - from);

  std::string problems;
  const auto reports = library_reports(problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(reports.empty());
  for (const auto& report : reports) {
    SCOPED_TRACE(report.suppression + " at " + report.location);
    // A report judged on another version is judged again on this one.
    EXPECT_EQ(report.version, built);
    const std::size_t colon = report.suppression.find(':');
    const std::string_view kind = std::string_view(report.suppression).substr(0, colon);
    EXPECT_TRUE(colon != std::string::npos && !kind.empty() &&
                std::all_of(kind.begin(), kind.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }) &&
                is_word(std::string_view(report.suppression).substr(colon + 1)));
    const std::string bytes = testing::read_file(source / report.input);
    EXPECT_EQ(fuzz::check_clip_input(bytes), "");
  }
}

}  // namespace
}  // namespace clipcorpus
