// The fuzz targets' checks, run in the test suite: over every seed (so that
// the checks themselves pass what is right), and over every input the
// fuzzers once failed on, kept in fuzz/regressions/ (so that no fault
// comes back).

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/clip_check.hpp"
#include "fuzz/container_check.hpp"
#include "fuzz/metadata_check.hpp"
#include "fuzz/seeds.hpp"
#include "intake/clip_conversion.hpp"
#include "tools/memory_conversion.hpp"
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

std::vector<library_report> library_reports(std::string& problems) {
  const std::filesystem::path source(CLIPCORPUS_SOURCE_DIR);
  std::istringstream lines(testing::read_file(source / "fuzz/library-reports.supp"));
  const std::regex location(R"(^# location: (\S+:[0-9]+ in \w+) \(libsndfile (\S+)\)$)");
  const std::regex input(R"(^# input: (fuzz/regressions/clip/\S+)$)");
  std::vector<library_report> reports;
  library_report entry;
  bool in_why = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, location)) {
      entry = {match[1], match[2], {}, {}, {}};
      in_why = false;
    } else if (std::regex_match(line, match, input)) {
      entry.input = match[1];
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
  std::smatch match;
  const std::string script = testing::read_file(source / "tools/debian-sources.sh");
  ASSERT_TRUE(std::regex_search(script, match, std::regex(R"(libsndfile=(\S+) )")));
  const std::string built = match[1];

  std::string problems;
  const auto reports = library_reports(problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(reports.empty());
  for (const auto& report : reports) {
    SCOPED_TRACE(report.suppression + " at " + report.location);
    // A report judged on another version is judged again on this one.
    EXPECT_EQ(report.version, built);
    EXPECT_TRUE(std::regex_match(report.suppression, std::regex(R"([a-z-]+:\w+)")));
    const std::string bytes = testing::read_file(source / report.input);
    EXPECT_EQ(fuzz::check_clip_input(bytes), "");
  }
}

}  // namespace
}  // namespace clipcorpus
