/*
 * Tests how one "name|text" metadata line is split and checked, and how a whole list file is read.
 * parse_metadata_line is tried against POSIX and Windows name rules. The ReadRecordingList fixture
 * writes list.txt into a scratch folder that holds a.wav, b.wav, a Cyrillic-named wav and a
 * directory called folder.wav. It then collects, in order, every item that read_recording_list
 * passes to its callback. Failures are expected as std::runtime_error, and many tests compare the
 * message text exactly.
 */
#include "intake/recording_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using testing::scratch_folder;
using testing::write_file;

// The name is everything before the first '|' and the text runs up to the next '|'. Spaces are
// kept on both sides. A line with no '|' is refused, and so is an empty name, "." or "..", or a
// name holding any '/'.
TEST(ParseMetadataLine, Fields) {
  struct row {
    std::string line;
    bool accepted;
    std::string name;
    std::string text;
  };
  const row rows[] = {
      {"clip_01.wav|Hello there", true, "clip_01.wav", "Hello there"},
      {"clip_01.wav|Hello there|hello there", true, "clip_01.wav", "Hello there"},
      {"clip_01.wav|a|b|c|d", true, "clip_01.wav", "a"},
      {"clip_01.wav|", true, "clip_01.wav", ""},
      {"clip_01.wav||third", true, "clip_01.wav", ""},
      {" clip_01.wav | spaced ", true, " clip_01.wav ", " spaced "},
      {"Grüße.wav|Schöne Grüße", true, "Grüße.wav", "Schöne Grüße"},
      {"clip_01.wav", false, "", ""},
      {"", false, "", ""},
      {"|text", false, "", ""},
      {".|text", false, "", ""},
      {"..|text", false, "", ""},
      {"../clip_01.wav|text", false, "", ""},
      {"sub/clip_01.wav|text", false, "", ""},
      {"/abs/clip_01.wav|text", false, "", ""},
  };
  for (const row& r : rows) {
    // Only the POSIX rules apply in this table; the Windows rules get their own test below.
    const auto item = parse_metadata_line(r.line, posix_host);
    // ASSERT stops at the first row whose acceptance differs and prints that line; refused rows
    // skip the field checks.
    ASSERT_EQ(item.has_value(), r.accepted) << r.line;
    if (!item) continue;
    EXPECT_EQ(item->original_wav_filename, r.name);
    EXPECT_EQ(item->text, r.text);
  }
}

TEST(ParseMetadataLine, WindowsRulesForTheName) {
  // Under windows_host, a backslash, a drive prefix, the reserved device name nul and a trailing
  // dot each make the name unusable. Under posix_host, the backslash and nul names are ordinary
  // names.
  EXPECT_FALSE(parse_metadata_line("sub\\clip.wav|text", windows_host));
  EXPECT_FALSE(parse_metadata_line("C:clip.wav|text", windows_host));
  EXPECT_FALSE(parse_metadata_line("nul.wav|text", windows_host));
  EXPECT_FALSE(parse_metadata_line("clip.wav.|text", windows_host));
  EXPECT_TRUE(parse_metadata_line("sub\\clip.wav|text", posix_host));
  EXPECT_TRUE(parse_metadata_line("nul.wav|text", posix_host));
}

// read() overwrites list.txt each time it is called, so one test can read several lists against
// the same folder.
class ReadRecordingList : public ::testing::Test {
 protected:
  std::vector<audio_item> read(const std::string& metadata) {
    write_file(folder / "list.txt", metadata);
    std::vector<audio_item> items;
    // Names are resolved in folder.path(), where SetUp put the clips.
    read_recording_list(folder / "list.txt", folder.path(),
                        [&](audio_item item) { items.push_back(std::move(item)); });
    return items;
  }
  void SetUp() override {
    write_file(folder / "a.wav", "x");
    write_file(folder / "b.wav", "x");
    write_file(folder / "Жанна.wav", "x");
    std::filesystem::create_directory(folder / "folder.wav");
  }
  scratch_folder folder;
};

// Flattens items to "name=text" so a whole sequence is compared in one check.
std::vector<std::string> names(const std::vector<audio_item>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item.original_wav_filename + "=" + item.text);
  return result;
}

TEST_F(ReadRecordingList, KeepsExistingRegularFilesInOrder) {
  // Trace: CRLF, LF and a lone CR each end a line. missing.wav has no file and folder.wav is a
  // directory, so both are dropped. b.wav keeps "two" and loses "|extra". The blank line and the
  // bare "a.wav" yield nothing. The second a.wav|again is kept, so duplicates are not merged.
  const auto items = read(
      "a.wav|one\r\n"
      "missing.wav|gone\n"
      "folder.wav|a folder\r"
      "b.wav|two|extra\n"
      "\n"
      "a.wav\n"
      "Жанна.wav|Привет\n"
      "a.wav|again");
  EXPECT_EQ(names(items), (std::vector<std::string>{"a.wav=one", "b.wav=two", "Жанна.wav=Привет",
                                                    "a.wav=again"}));
}

// A link to a regular file is followed. A dangling link and a link to a directory name no regular
// file and are dropped. Where links cannot be made, the test is skipped.
TEST_F(ReadRecordingList, FollowsLinksToRegularFiles) {
  try {
    std::filesystem::create_symlink("a.wav", folder / "link.wav");
    std::filesystem::create_symlink("nowhere.wav", folder / "dangling.wav");
    std::filesystem::create_directory_symlink("folder.wav", folder / "folder_link.wav");
  } catch (const std::filesystem::filesystem_error& error) {
    GTEST_SKIP() << "no symbolic links here: " << error.what();
  }
  EXPECT_EQ(names(read("link.wav|linked\ndangling.wav|dangling\nfolder_link.wav|folder\n")),
            std::vector<std::string>{"link.wav=linked"});
}

TEST_F(ReadRecordingList, EmptyAndBlankFilesYieldNothing) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("\n\r\n\r\n\n").empty());
}

TEST_F(ReadRecordingList, LeadingByteOrderMarkIsNotPartOfTheName) {
  // EF BB BF is the UTF-8 byte-order mark. Only the one at offset 0 is stripped; later, it stays
  // part of a name that matches no file.
  EXPECT_EQ(names(read("\xEF\xBB\xBF" "a.wav|one\n")), std::vector<std::string>{"a.wav=one"});
  // Only the one mark at the very start of the file.
  EXPECT_EQ(names(read("a.wav|one\n\xEF\xBB\xBF" "b.wav|two\n")),
            std::vector<std::string>{"a.wav=one"});
}

TEST_F(ReadRecordingList, NameWithNulNamesNoFile) {
  // The length 16 keeps the embedded NUL. The name must not be cut at the NUL and resolved to
  // a.wav.
  EXPECT_TRUE(read(std::string("a.wav\0.txt|text\n", 16)).empty());
}

TEST_F(ReadRecordingList, InvalidUtf8FailsWithLineNumberAfterEarlierItems) {
  std::vector<audio_item> items;
  write_file(folder / "list.txt", "a.wav|one\r\nb.wav|two\rmissing.wav|x\n\nb.wav|caf\xC3\n");
  try {
    read_recording_list(folder / "list.txt", folder.path(),
                        [&](audio_item item) { items.push_back(std::move(item)); });
    FAIL() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("invalid UTF-8"), std::string::npos);
    EXPECT_NE(std::string(failure.what()).find("at line 5, column 10 (byte 0xC3)"), std::string::npos)
        << failure.what();
  }
  // Items found before the bad line reach the callback before the throw.
  EXPECT_EQ(names(items), (std::vector<std::string>{"a.wav=one", "b.wav=two"}));
}

// ASCII text in UTF-16 or UTF-32 with its byte-order mark, as Windows
// PowerShell 5.1's `>` and Notepad's "Unicode" save it.
std::string wide_encoded(std::string_view ascii, std::size_t width, bool big_endian) {
  std::string bytes;
  const auto put = [&](char32_t code_point) {
    for (std::size_t i = 0; i < width; ++i) {
      // Example: for width 2 big-endian, i=0 shifts by 8, so the high byte comes first. For
      // little-endian, 'a' (0x61) becomes 61 00.
      const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
      bytes += static_cast<char>((code_point >> shift) & 0xFF);
    }
  };
  // U+FEFF goes first, so the bytes start FF FE, FE FF, FF FE 00 00 or 00 00 FE FF.
  put(U'\uFEFF');
  for (const char c : ascii) put(static_cast<char32_t>(c));
  return bytes;
}

// The reader must recognise all four marks and throw before it yields any item.
TEST_F(ReadRecordingList, Utf16AndUtf32FilesAreNamedAsSuch) {
  struct row {
    std::size_t width;
    bool big_endian;
    const char* encoding;
  };
  for (const row& r : {row{2, false, "UTF-16"}, row{2, true, "UTF-16"}, row{4, false, "UTF-32"},
                       row{4, true, "UTF-32"}}) {
    SCOPED_TRACE(std::string(r.encoding) + (r.big_endian ? " BE" : " LE"));
    try {
      read(wide_encoded("a.wav|one\r\nb.wav|two\r\n", r.width, r.big_endian));
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the other encodings.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "metadata file " + quoted(folder / "list.txt") + " is " + r.encoding +
                    " (it starts with a " + r.encoding + " byte-order mark); save it as UTF-8");
    }
  }
  // Such a mark after the first line is just invalid UTF-8.
  try {
    read("a.wav|one\n\xFF\xFE" "b.wav|two\n");
    FAIL() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "invalid UTF-8 in " + quoted(folder / "list.txt") +
                  " at line 2, column 1 (byte 0xFF); save the file as UTF-8, not in a code page "
                  "such as Windows-1252");
  }
}

// The same text without its byte-order mark, as other programs save it: every
// line holds zero bytes, so none could name a file.
TEST_F(ReadRecordingList, Utf16AndUtf32WithoutAMarkAreNamedAsSuch) {
  struct row {
    std::size_t width;
    bool big_endian;
    const char* encoding;
  };
  for (const row& r : {row{2, false, "UTF-16"}, row{2, true, "UTF-16"}, row{4, false, "UTF-32"},
                       row{4, true, "UTF-32"}}) {
    SCOPED_TRACE(std::string(r.encoding) + (r.big_endian ? " BE" : " LE"));
    const std::string marked = wide_encoded("a.wav|one\nb.wav|two\n", r.width, r.big_endian);
    try {
      // substr(r.width) drops exactly the mark's bytes and leaves text in which every character
      // carries zero bytes.
      read(marked.substr(r.width));
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "metadata file " + quoted(folder / "list.txt") + " is " + r.encoding +
                    " (without a byte-order mark: its first characters hold zero bytes); save it "
                    "as UTF-8");
    }
  }
  // Zero bytes further on in valid UTF-8 only make their own line name no file.
  EXPECT_EQ(names(read(std::string("a.wav|one\0\0\0\nb\0c\0|x\na.wav|two", 29))),
            (std::vector<std::string>{std::string("a.wav=one\0\0\0", 12), "a.wav=two"}));
}

TEST_F(ReadRecordingList, LongLinesAcrossReadBlocks) {
  // A 3 MiB line must be returned whole, even though it spans several reads, with its CRLF still
  // ending it.
  const std::string text(3 * 1024 * 1024, 'x');
  const auto items = read("a.wav|" + text + "\r\nb.wav|short");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, text);
  EXPECT_EQ(items[1].text, "short");
}

TEST_F(ReadRecordingList, UnreadableFileFails) {
  // Both a missing list file and a directory in its place throw.
  EXPECT_THROW(read_recording_list(folder / "missing.txt", folder.path(), [](audio_item) {}),
               std::runtime_error);
  EXPECT_THROW(read_recording_list(folder / "folder.wav", folder.path(), [](audio_item) {}),
               std::runtime_error);
}

}  // namespace
}  // namespace clipcorpus
