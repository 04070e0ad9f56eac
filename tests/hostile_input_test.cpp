// Hostile names and texts in the metadata file, end to end through the
// built binary: huge lines, NUL bytes, control characters, unusual but valid
// UTF-8, bars past the second field, and a million lines of which none is
// accepted. Each is handled as the recording-list rules say.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_fixture.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using namespace std::string_literals;
using namespace testing;

class Hostile : public run_fixture {
 protected:
  void clip(const std::string& name) {
    run_fixture::clip(name, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 20}, 1);
  }
  child_result run() { return run_fixture::run(); }
  strings converted() {
    strings names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "filelists/wavs"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

strings sorted_lines(const std::string& text) {
  strings lines = lines_of(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(Hostile, MebibyteLinesAreReadWhole) {
  clip("a.wav");
  const std::string long_text(5 * 1024 * 1024, 'x');
  const std::string long_name(2 * 1024 * 1024, 'n');  // far past any file name limit
  metadata("a.wav|" + long_text + "|" + long_text + "\r\n" + long_name + ".wav|skipped\r" +
           std::string(3 * 1024 * 1024, '|') + "\na.wav|short");
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Compared as a truth value: a failure should not print 10 MiB.
  EXPECT_TRUE(sorted_lines(output("metadata.csv")) == (strings{"a|short", "a|" + long_text}));
}

TEST_F(Hostile, NulBytesNeverCutAName) {
  clip("a.wav");
  clip("b.wav");
  metadata("a.wav\0|nul right after the name\n"s
           "a.wav\0.txt|nul inside the name\n"s
           "\0a.wav|nul before the name\n"s
           "b.wav|a text with \0 inside\n"s);
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out)[2], "Converting audio_files/4d1c2f/b.wav...");
  EXPECT_EQ(lines_of(result.out).size(), 7u);
  EXPECT_EQ(converted(), strings{"b.wav"});
  // The text is kept byte for byte, NUL included.
  EXPECT_EQ(output("metadata.csv"), "b|a text with \0 inside\n"s);
}

TEST_F(Hostile, ControlCharactersAndUnusualUtf8NamesAreTakenAsWritten) {
  const strings names = {
      "tab\there.wav",
      "esc\x1B[31mred.wav",
      "bell\x07.wav",
      "del\x7F.wav",
      "e\xCC\x81.wav",                 // e + combining acute accent
      "\xE2\x80\x8F" "rtl.wav",        // right-to-left mark
      "\xF0\x9F\x8E\xA4.wav",          // microphone emoji
      "\xE2\x80\xAE" "vaw.txt",        // right-to-left override
  };
  std::string lines;
  for (const std::string& name : names) {
    clip(name);
    lines += name + "|text of " + name + "\n";
  }
  // Unicode-equal but byte-different names name no file: the precomposed é
  // stands for nothing here, as the decomposed one was made.
  lines += "\xC3\xA9.wav|precomposed\n";
  metadata(lines);
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  strings sorted_names = names;
  std::sort(sorted_names.begin(), sorted_names.end());
  EXPECT_EQ(converted(), sorted_names);
  // Stems drop four code points, not bytes: the emoji clip's stem is the emoji.
  const strings csv = sorted_lines(output("metadata.csv"));
  EXPECT_NE(std::find(csv.begin(), csv.end(), "\xF0\x9F\x8E\xA4|text of \xF0\x9F\x8E\xA4.wav"),
            csv.end());
  EXPECT_NE(std::find(csv.begin(), csv.end(), "e\xCC\x81|text of e\xCC\x81.wav"), csv.end());
  EXPECT_EQ(csv.size(), names.size());
}

TEST_F(Hostile, BarsPastTheSecondFieldAreDropped) {
  clip("a.wav");
  metadata("a.wav|one|two|three\na.wav||only bars after\na.wav|||||\n");
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(sorted_lines(output("metadata.csv")), (strings{"a|", "a|", "a|one"}));
}

// Every kind of skipped line, a million in all, then one accepted line:
// the run reads to the end and takes only that one. Reading is linear in
// the file's size; the figure for the time is in the benchmark notes.
TEST_F(Hostile, AMillionSkippedLines) {
  clip("a.wav");
  const std::string kinds[] = {"no bar on this line", "missing.wav|not there", "../a.wav|up",
                               "", ".|dot", "sub/a.wav|inside", "|no name", "a.wav"};
  std::string file;
  file.reserve(20 * 1000 * 1000);
  const std::size_t line_count = 1000 * 1000;
  for (std::size_t i = 0; i < line_count; ++i) {
    file += kinds[i % std::size(kinds)];
    file += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  metadata(file + "a.wav|the last line\n");
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out).size(), 2u + 1u + 4u);
  EXPECT_EQ(output("metadata.csv"), "a|the last line\n");
}

TEST_F(Hostile, InvalidUtf8AfterAMillionLinesNamesItsLine) {
  std::string file;
  for (int i = 0; i < 1000 * 1000; ++i) file += "x\n";
  metadata(file + "a.wav|\xC0\xAF\n");
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "clipcorpus: invalid UTF-8 in 'audio_files/4d1c2f/4d1c2f-metadata.txt' at line "
            "1000001, column 7 (byte 0xC0); save the file as UTF-8, not in a code page such as "
            "Windows-1252\n" + left_line);
  EXPECT_EQ(tree(folder / "filelists"), strings{"wavs/"});
}

}  // namespace
}  // namespace clipcorpus
