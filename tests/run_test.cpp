// End to end: the built binary in a fresh working folder.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_fixture.hpp"
#include "tools/sample_audio.hpp"

namespace clipcorpus {
namespace {

using namespace testing;

// All four "Generating ..." lines, in list_names order.
const strings list_progress = generating();

// Narrows clip() to 16-bit PCM stereo WAV at 44100 Hz with a chosen frame count; the default of
// 4410 frames is a tenth of a second.
class Run : public run_fixture {
 protected:
  void clip(const std::string& name, int frames = 4410) {
    run_fixture::clip(name, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames});
  }
};

TEST_F(Run, BuildsTheCorpus) {
  // sub.wav is never listed, so it is never copied.
  clip("clip_01.wav");
  clip("clip_02.WAV");
  clip("sub.wav");
  std::filesystem::create_directory(user_folder() / "folder.wav");
  metadata(
      "clip_01.wav|Hello there|hello there\r\n"
      "missing.wav|not here\n"
      "clip_01.wav\n"
      "\n"
      "../4d1c2f/clip_01.wav|outside\n"
      "folder.wav|a folder\n"
      "clip_02.WAV|Grüße, schöne Grüße\r"
      "clip_01.wav|\n");
  // The extra argument must not make the run fail or print anything on standard error.
  const child_result result = run({user, "second argument"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Each accepted line gets its own Converting line, so the repeated clip_01.wav is converted
  // twice, yet wavs holds it once.
  EXPECT_EQ(lines_of(result.out),
            concat({path_lines, converting({"clip_01.wav", "clip_02.WAV", "clip_01.wav"}),
                    list_progress}));
  // The uppercase .WAV extension is kept in the copied clip's name.
  EXPECT_EQ(output_tree(),
            (strings{"ljs_audio_text_test_filelist.txt", "ljs_audio_text_train_filelist.txt",
                     "ljs_audio_text_val_filelist.txt", "metadata.csv", "wavs/",
                     "wavs/clip_01.wav", "wavs/clip_02.WAV"}));
  // With three items the test list is empty.
  EXPECT_EQ(read_file(folder / "filelists/ljs_audio_text_test_filelist.txt"), "");

  // Three items: 2 for training, 1 for validation, metadata.csv in the same order.
  const strings train = list_lines("ljs_audio_text_train_filelist.txt");
  const strings val = list_lines("ljs_audio_text_val_filelist.txt");
  const strings csv = list_lines("metadata.csv");
  ASSERT_EQ(train.size(), 2u);
  ASSERT_EQ(val.size(), 1u);
  strings lists = concat({train, val});
  strings from_csv;
  // metadata.csv lines are "stem|text". Rebuilding each into its list-line form must give the
  // train lines followed by the val lines, in the same order. Only clip_02 kept ".WAV".
  for (const auto& line : csv) {
    const std::string stem = line.substr(0, line.find('|'));
    from_csv.push_back("filelists/wavs/" + stem + (stem == "clip_02" ? ".WAV" : ".wav") +
                       line.substr(line.find('|')));
  }
  EXPECT_EQ(lists, from_csv);
  // Sorting checks the set of lines without depending on which split each item went to.
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists, (strings{"filelists/wavs/clip_01.wav|", "filelists/wavs/clip_01.wav|Hello there",
                            "filelists/wavs/clip_02.WAV|Grüße, schöne Grüße"}));
}

TEST_F(Run, ClipsGetTheModeOfAnyNewFile) {
  clip("a.wav");
  metadata("a.wav|one\n");
  // Under umask 022, new files get rw-r--r--. The clip and metadata.csv must both get that mode.
  // The old umask is restored straight after the run.
  const auto previous = ::umask(022);  // mode_t on POSIX, int on Windows
  const child_result result = run();
  ::umask(previous);
  ASSERT_EQ(result.status, 0) << result.err;
  using std::filesystem::perms;
  const perms clip_mode = std::filesystem::status(folder / "filelists/wavs/a.wav").permissions();
  EXPECT_EQ(clip_mode, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(std::filesystem::status(folder / "filelists/metadata.csv").permissions(), clip_mode);
}

TEST_F(Run, OutOfMemoryIsAFailureNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under ASan or TSan the test is skipped.
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
  // The clip of the line before stands, as it would one clip at a time. A
  // line longer than the whole address space fails whatever the allocator
  // does; on one CPU the run needs no worker's stack and starts in 48 MiB.
  clip("a.wav");
  {
    // Written a block at a time: a string of its size takes longer to build.
    std::ofstream file(user_folder() / (user + "-metadata.txt"), std::ios::binary);
    // A first line, then a 64 MiB line written as 64 blocks of 1 MiB, which cannot fit under the
    // 48 MiB limit.
    file << "a.wav|first\na.wav|";
    const std::string block(1 << 20, 't');
    for (int i = 0; i < 64; ++i) file << block;
    file << "\n";
    ASSERT_TRUE(file.flush());
  }
  const child_result result = run({user}, {.memory_limit = 48L << 20, .one_cpu = true});
  // Running out of memory must end in exit status 1 without a signal. The error must name the line
  // after which reading stopped, and the first clip must stay.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, {"Converting audio_files/4d1c2f/a.wav..."}}));
  EXPECT_EQ(result.err,
            "clipcorpus: cannot read metadata file 'audio_files/4d1c2f/4d1c2f-metadata.txt' after "
            "line 1: out of memory\n" + left_line);
  // No list file is written after the failure.
  EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
}

TEST_F(Run, EmptyMetadataGivesFourEmptyFiles) {
  // A file of only blank lines yields four empty list files and no clips.
  metadata("\n\n");
  const child_result result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out), concat({path_lines, list_progress}));
  for (const char* name : {"ljs_audio_text_train_filelist.txt", "ljs_audio_text_val_filelist.txt",
                           "ljs_audio_text_test_filelist.txt", "metadata.csv"})
    EXPECT_EQ(read_file(folder / ("filelists/" + std::string(name))), "") << name;
}

TEST_F(Run, OneItemGoesToValidation) {
  clip("a.wav");
  metadata("a.wav|only one");
  ASSERT_EQ(run().status, 0);
  // A single item goes to validation and training stays empty. metadata.csv drops the ".wav" from
  // the name.
  EXPECT_EQ(read_file(folder / "filelists/ljs_audio_text_train_filelist.txt"), "");
  EXPECT_EQ(read_file(folder / "filelists/ljs_audio_text_val_filelist.txt"),
            "filelists/wavs/a.wav|only one\n");
  EXPECT_EQ(read_file(folder / "filelists/metadata.csv"), "a|only one\n");
}

TEST_F(Run, SplitSizesOfTwentyOne) {
  std::string lines;
  // A 100-frame clip, listed 21 times, keeps the 21 conversions small.
  clip("a.wav", 100);
  for (int i = 0; i < 21; ++i) lines += "a.wav|line " + std::to_string(i) + "\n";
  metadata(lines);
  ASSERT_EQ(run().status, 0);
  // Trace: 21 items split 19 to training and 2 to validation, and metadata.csv lists all 21.
  EXPECT_EQ(list_lines("ljs_audio_text_train_filelist.txt").size(), 19u);
  EXPECT_EQ(list_lines("ljs_audio_text_val_filelist.txt").size(), 2u);
  EXPECT_EQ(list_lines("metadata.csv").size(), 21u);
}

// Usage errors exit with status 2 and print nothing on standard output. An unknown option is
// refused even when a valid user id follows it.
TEST_F(Run, CommandLineRefusalsCreateNothing) {
  const std::string try_help = "Try 'clipcorpus --help' for more information.\n";
  const std::string not_a_folder = ": it must be a single folder name inside audio_files\n";
  struct row {
    strings arguments;
    std::string err;
  };
  const row rows[] = {
      {{}, "clipcorpus: missing user id\n" + try_help},
      {{""}, "clipcorpus: invalid user id ''" + not_a_folder + try_help},
      {{".."}, "clipcorpus: invalid user id '..'" + not_a_folder + try_help},
      {{"../4d1c2f"}, "clipcorpus: invalid user id '../4d1c2f'" + not_a_folder + try_help},
      {{"-v"}, "clipcorpus: unknown option '-v'\n" + try_help},
      {{"-x", user}, "clipcorpus: unknown option '-x'\n" + try_help},
  };
  for (const row& r : rows) {
    const child_result result = run(r.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, r.err);
    // Checked after every row: nothing beyond the fixture's audio_files/4d1c2f is ever created.
    EXPECT_EQ(tree(folder.path()), (strings{"audio_files/", "audio_files/4d1c2f/"}));
  }
}

TEST_F(Run, HelpPrintsUsageAndCreatesNothing) {
  // Help exits 0 without a user id and creates no filelists.
  for (const char* flag : {"-h", "--help"}) {
    const child_result result = run({flag});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // 27 is the length of "usage: clipcorpus <user id>".
    EXPECT_EQ(result.out.substr(0, 27), "usage: clipcorpus <user id>");
    EXPECT_NE(result.out.find("\n  --version "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "filelists"));
  }
}

TEST_F(Run, VersionNamesTheLibrariesItRunsWith) {
  clip("a.wav");
  metadata("a.wav|one\n");
  // --version wins over a valid user id and metadata. It prints the libsndfile and soxr version
  // strings and builds nothing.
  const child_result result = run({"--version", user});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The versions of the libraries this test loads, the same shared ones.
  EXPECT_EQ(result.out, "clipcorpus " CLIPCORPUS_EXPECTED_VERSION " (" +
                            std::string(sf_version_string()) + ", " + soxr_version() + ")\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "filelists"));
}

TEST_F(Run, SecondRunStopsAndChangesNothing) {
  clip("a.wav");
  metadata("a.wav|text\n");
  ASSERT_EQ(run().status, 0);
  const std::string csv = read_file(folder / "filelists/metadata.csv");
  // The second run refuses before printing anything and leaves the first run's metadata.csv byte
  // for byte.
  const child_result again = run();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "clipcorpus: cannot create folder 'filelists': File exists (an earlier run's corpus "
            "or folders are there: move or remove 'filelists' first)\n");
  EXPECT_EQ(read_file(folder / "filelists/metadata.csv"), csv);
}

TEST_F(Run, FileNamedFilelistsStopsTheRun) {
  // A regular file named filelists gets the same "File exists" refusal, and its contents stay.
  write_file(folder / "filelists", "mine");
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("File exists (an earlier run's corpus or folders are there: move or "
                            "remove 'filelists' first)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(folder / "filelists"), "mine");
}

TEST_F(Run, MissingMetadataAfterPathLines) {
  // The path lines are printed and filelists/wavs is made before the metadata is opened, so the
  // failure ends with left_line.
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), path_lines);
  EXPECT_EQ(result.err,
            "clipcorpus: cannot open metadata file 'audio_files/4d1c2f/4d1c2f-metadata.txt': "
            "No such file or directory\n" + left_line);
  EXPECT_EQ(output_tree(), strings{"wavs/"});
}

// A mistyped user id, or a run in another folder than the one holding
// audio_files: the message names what is there instead.
TEST_F(Run, MissingUserFolderNamesTheUserFolders) {
  const std::string open_failed =
      "clipcorpus: cannot open metadata file 'audio_files/4d1c2g/4d1c2g-metadata.txt': ";
  const std::string missing = open_failed + "the user folder 'audio_files/4d1c2g' does not exist; ";
  struct row {
    const char* what;
    bool audio_files;
    strings folders;  // in audio_files
    strings files;    // in audio_files: no user folders
    std::string err;
  };
  // Trace for the second row: the file "4d1c2" is not a folder and is not listed. The seven
  // folders sort byte-wise as 4d1c2e, 4d1c2f, B2, a0, a1, b1, zeta. The first five are named and
  // the last two counted as "2 more".
  const row rows[] = {
      {"another user's", true, {"4d1c2f"}, {"4d1c2g-metadata.txt"},
       missing + "the user folders in 'audio_files' are 4d1c2f (check the user id)\n"},
      {"a few of many, sorted", true, {"zeta", "B2", "a1", "4d1c2e", "4d1c2f", "a0", "b1"}, {"4d1c2"},
       missing + "the user folders in 'audio_files' are 4d1c2e, 4d1c2f, B2, a0, a1 and 2 more (check "
                 "the user id)\n"},
      {"files only", true, {}, {"4d1c2g-metadata.txt"}, missing + "'audio_files' holds no user folder\n"},
      {"no audio_files", false, {}, {},
       open_failed + "there is no folder 'audio_files' in the working folder (start clipcorpus in "
                     "the folder that holds it)\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row starts with no filelists and no audio_files, so no row sees what an earlier one
    // left.
    std::filesystem::remove_all(folder / "filelists");
    std::filesystem::remove_all(folder / "audio_files");
    if (r.audio_files) std::filesystem::create_directory(folder / "audio_files");
    for (const std::string& name : r.folders) std::filesystem::create_directory(folder / "audio_files" / name);
    for (const std::string& name : r.files) write_file(folder / "audio_files" / name, "");
    const child_result result = run({"4d1c2g"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.out), (strings{"audio_path: audio_files/4d1c2g", "ljs_path: filelists"}));
    EXPECT_EQ(result.err, r.err + left_line);
    // filelists/wavs is made even when audio_files is missing.
    EXPECT_EQ(output_tree(), strings{"wavs/"});
  }
}

TEST_F(Run, FolderInPlaceOfMetadata) {
  std::filesystem::create_directory(user_folder() / (user + "-metadata.txt"));
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  // A directory in place of the metadata file fails, and the message quotes its path.
  EXPECT_NE(result.err.find("'audio_files/4d1c2f/4d1c2f-metadata.txt'"), std::string::npos);
  EXPECT_EQ(output_tree(), strings{"wavs/"});
}

TEST_F(Run, InvalidUtf8KeepsEarlierClipsAndWritesNoList) {
  clip("a.wav");
  clip("b.wav");
  metadata("a.wav|one\nb.wav|two\nc.wav|\xED\xA0\x80 surrogate\n");
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "b.wav"})}));
  EXPECT_EQ(result.err,
            "clipcorpus: invalid UTF-8 in 'audio_files/4d1c2f/4d1c2f-metadata.txt' at line 3, "
            "column 7 (byte 0xED); save the file as UTF-8, not in a code page such as "
            "Windows-1252\n" + left_line);
  // Clips converted before the bad line stay, and no list file is written.
  EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav", "wavs/b.wav"}));
}

// Accented names saved by an editor in Windows-1252: the column counts
// characters, not bytes.
TEST_F(Run, Windows1252LineNamesItsColumn) {
  clip("a.wav");
  metadata("a.wav|Gr\xC3\xBC\xC3\x9F" "e\nJos\xE9.wav|x\n");
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav"})}));
  EXPECT_EQ(result.err,
            "clipcorpus: invalid UTF-8 in 'audio_files/4d1c2f/4d1c2f-metadata.txt' at line 2, "
            "column 4 (byte 0xE9); save the file as UTF-8, not in a code page such as "
            "Windows-1252\n" + left_line);
}

// Saved as UTF-16 without a byte-order mark, every line holds zero bytes and
// names no file: the run stops where a marked file stops, not with an empty
// corpus.
TEST_F(Run, Utf16WithoutAMarkStops) {
  clip("a.wav");
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    // A filelists left by the last round would stop the next one, so it is removed first.
    std::filesystem::remove_all(folder / "filelists");
    std::string bytes;
    for (const char c : std::string_view("a.wav|one\r\na.wav|two\r\n")) {
      // Each ASCII byte is paired with a zero byte, low byte first for little-endian, and no mark
      // is written.
      bytes += big_endian ? '\0' : c;
      bytes += big_endian ? c : '\0';
    }
    metadata(bytes);
    const child_result result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.out), path_lines);
    EXPECT_EQ(result.err,
              "clipcorpus: metadata file 'audio_files/4d1c2f/4d1c2f-metadata.txt' is UTF-16 "
              "(without a byte-order mark: its first characters hold zero bytes); save it as "
              "UTF-8\n" + left_line);
    // Nothing is converted, unlike a run that reads the lines and finds no file.
    EXPECT_EQ(output_tree(), strings{"wavs/"});
  }
}

TEST_F(Run, BadClipStopsTheRunAfterItsLine) {
  clip("a.wav");
  // b.wav holds text. Its decode failure stops the run, so c.wav is never reached and a.wav stays.
  write_file(user_folder() / "b.wav", "this is text, not audio\n");
  clip("c.wav");
  metadata("a.wav|one\nb.wav|two\nc.wav|three\n");
  const child_result result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "b.wav"})}));
  EXPECT_EQ(result.err,
            "clipcorpus: cannot decode clip 'audio_files/4d1c2f/b.wav': not a WAV file" +
                refused_clip_step + left_line);
  EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
}

TEST_F(Run, StandardOutputFailures) {
  clip("a.wav");
  metadata("a.wav|one\n");
  // With standard output on a full device, filelists already exists, so left_line follows the
  // error.
  const child_result full = run({user}, {.stdout_to_dev_full = true});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "clipcorpus: cannot write to standard output: No space left on device\n" + left_line);
  // Removed so the next run is not refused by the last one's folder.
  std::filesystem::remove_all(folder / "filelists");

  // With standard output closed, nothing is created and no left_line is printed.
  const child_result closed = run({user}, {.stdout_closed = true});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "clipcorpus: cannot write to standard output: Bad file descriptor\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "filelists"));

  for (const char* flag : {"--help", "--version"}) {
    // Help and version output must report a failed write with status 1.
    const child_result help = run({flag}, {.stdout_to_dev_full = true});
    EXPECT_EQ(help.status, 1) << flag;
    EXPECT_EQ(help.err, "clipcorpus: cannot write to standard output: No space left on device\n")
        << flag;
  }
}

TEST_F(Run, FileSizeLimitOnAListFile) {
  clip("a.wav", 10);  // a 64-byte target
  metadata("a.wav|" + std::string(300, 't') + "\n");
  // The 64-byte clip and the empty training list fit under 200 bytes. The validation line holds
  // 300 text bytes, so its write fails and metadata.csv and the test list are never made.
  const child_result result = run({user}, {.file_size_limit = 200});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(lines_of(result.out),
            concat({path_lines, converting({"a.wav"}),
                    {list_progress[0], list_progress[1]}}));
  EXPECT_EQ(result.err,
            "clipcorpus: cannot write file 'filelists/ljs_audio_text_val_filelist.txt': "
            "File too large\n" + left_line);
  EXPECT_EQ(output_tree(), (strings{"ljs_audio_text_train_filelist.txt",
                                    "ljs_audio_text_val_filelist.txt", "wavs/", "wavs/a.wav"}));
}

TEST_F(Run, FileSizeLimitOnAClipLeavesNoPartialClip) {
  clip("a.wav", 10);
  clip("b.wav", 44100);
  metadata("a.wav|one\nb.wav|two\n");
  // The 10-frame clip fits under 4096 bytes; the one-second b.wav does not, and no partial b.wav
  // may stay.
  const child_result result = run({user}, {.file_size_limit = 4096});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(lines_of(result.out), concat({path_lines, converting({"a.wav", "b.wav"})}));
  // rfind at 0 checks only the prefix; the system's reason after it is not compared.
  EXPECT_EQ(result.err.rfind("clipcorpus: cannot write clip 'filelists/wavs/b.wav': ", 0), 0u)
      << result.err;
  EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
}

}  // namespace
}  // namespace clipcorpus
