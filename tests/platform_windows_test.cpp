// The seam's process-wide calls on Windows, through a child process
// (platform_probe.exe beside the test program): the command line as UTF-8,
// line ends on standard output, and standard-output failures.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

// pipe_without_reader closes the read end before the child starts, so its writes meet a broken
// pipe; none gives the child no standard output handle.
enum class output_kind { pipe, pipe_without_reader, none };

struct probe_result {
  DWORD status = 0;
  std::string out;
  std::string err;
};

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted_argument(const std::wstring& argument) {
  // Left unquoted only when non-empty and free of space, tab and quote; an empty argument must
  // become "" or the child would not see it at all.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a"quote becomes
    // "a\"quote"; backslashes before any other character stay as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::filesystem::path probe_path() {
  // 32768 wide characters covers the longest path Windows allows.
  std::vector<wchar_t> own(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  return std::filesystem::path(std::wstring(own.data(), length)).parent_path() / L"platform_probe.exe";
}

std::string read_all(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

probe_result run_probe(const std::vector<std::string>& arguments, output_kind output = output_kind::pipe) {
  const std::filesystem::path program = probe_path();
  std::wstring command_line = quoted_argument(program.wstring());
  for (const std::string& argument : arguments)
    command_line += L" " + quoted_argument(platform::path_from_utf8(argument).wstring());

  // Inheritable, so the child can receive the pipes' write ends; the read ends are then made
  // non-inheritable.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherited, 0) || !::CreatePipe(&err_read, &err_write, &inherited, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  if (output == output_kind::pipe_without_reader) {
    ::CloseHandle(out_read);
    out_read = nullptr;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output == output_kind::none ? nullptr : out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // Inheriting handles (TRUE) is required for the STARTF_USESTDHANDLES handles to reach the child.
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  // The parent closed its own write ends just above, started or not; if it held them, ReadFile
  // would never see the pipes end.
  if (!started) throw std::runtime_error("cannot start " + platform::utf8_of(program));

  probe_result result;
  // Standard error is drained on another thread at the same time as standard output, so a child
  // that fills one pipe is not blocked while the parent waits on the other.
  std::thread err_reader([&] { result.err = read_all(err_read); });
  if (out_read != nullptr) result.out = read_all(out_read);
  err_reader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &result.status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // out_read was already closed and cleared for pipe_without_reader.
  if (out_read != nullptr) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  return result;
}

TEST(WindowsArguments, ArriveAsUtf8WhateverTheCodePage) {
  const std::vector<std::string> arguments = {
      "Jürgen-7", "Жанна", "音声 with spaces", "a\"quote", "", "C:\\dir\\", "\xF0\x9F\x8E\xA4",
  };
  std::vector<std::string> command = {"arguments"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const probe_result result = run_probe(command);
  ASSERT_EQ(result.status, 0u) << result.err;
  std::string expected;
  // The probe writes "\n"; on Windows standard output must turn it into "\r\n".
  for (const std::string& argument : arguments) expected += "[" + argument + "]\r\n";
  EXPECT_EQ(result.out, expected);
}

TEST(WindowsStandardOutput, EveryLineEndsWithCrLf) {
  const probe_result result = run_probe({"lines"});
  ASSERT_EQ(result.status, 0u) << result.err;
  // An existing "\r\n" stays "\r\n" and is not made "\r\r\n"; a lone "\n" gains its "\r".
  EXPECT_EQ(result.out, "one\r\ntwo\r\n\r\nthree\r\n");
}

TEST(WindowsStandardOutput, FailuresReadAsOnPosix) {
  const probe_result broken = run_probe({"lines"}, output_kind::pipe_without_reader);
  // Status 1 and this text come from the probe's catch block; the reason reads as POSIX strerror
  // has it.
  EXPECT_EQ(broken.status, 1u);
  EXPECT_EQ(broken.err, "platform_probe: cannot write to standard output: Broken pipe\r\n");
  const probe_result none = run_probe({"lines"}, output_kind::none);
  EXPECT_EQ(none.status, 1u);
  EXPECT_EQ(none.err, "platform_probe: cannot write to standard output: Bad file descriptor\r\n");
}

// A virus scanner or an indexer that holds a just-closed file for a moment
// (opened without sharing delete) makes a rename onto it or its removal
// fail; both are tried again until it lets go, and fail as before when it
// does not let go within about a second.
TEST(WindowsFiles, ReplaceAndRemoveWaitForAFileHeldForAMoment) {
  testing::scratch_folder folder;
  const std::filesystem::path target = folder / "a.wav";
  const std::filesystem::path from = folder / ".clipcorpus-x.part";
  // Opened with read and write sharing but no delete sharing, so a rename onto the file or its
  // removal is refused while the handle is open.
  const auto hold = [](const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  struct row {
    const char* what;
    bool removal;
    bool released;
  };
  // Removal is tried only with a release; the never-released row is a rename.
  for (const row r : {row{"rename, released", false, true}, row{"removal, released", true, true},
                      row{"rename, never released", false, false}}) {
    SCOPED_TRACE(r.what);
    testing::write_file(target, "old");
    testing::write_file(from, "new");
    const HANDLE held = hold(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Held indeed: a single attempt fails now.
    ASSERT_FALSE(r.removal ? ::DeleteFileW(target.c_str())
                           : ::MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
    // Released only once the call has been refused: the retry must happen.
    static HANDLE release = nullptr;
    // Static because the hooks below are captureless lambdas turned into plain function pointers
    // by the unary +, which cannot capture.
    static std::atomic<int> refusals{0};
    release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    refusals = 0;
    // The holder closes the handle only once the event is set.
    std::thread holder([&] {
      ::WaitForSingleObject(release, INFINITE);
      ::CloseHandle(held);
    });
    // Released: the first refusal sets the event, so the handle closes after the first failed
    // attempt and only a retry can succeed; never released: refusals are only counted.
    platform::on_refused_for_a_held_file = r.released ? +[]() noexcept {
      if (refusals++ == 0) ::SetEvent(release);
    } : +[]() noexcept { ++refusals; };
    if (r.removal) {
      EXPECT_TRUE(platform::remove_file(target));
      EXPECT_FALSE(std::filesystem::exists(target));
    } else if (r.released) {
      EXPECT_NO_THROW(platform::replace_file(from, target));
      EXPECT_EQ(testing::read_file(target), "new");
    } else {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_THROW(platform::replace_file(from, target), std::system_error);
      // About a second of retries: at least 900 ms before giving up.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
      EXPECT_EQ(testing::read_file(target), "old");
      ::SetEvent(release);
    }
    // The event is set in every branch, by the hook or after the failed call, so the holder always
    // ends and this join returns.
    holder.join();
    // Cleared so later calls do not run a hook bound to this row's event.
    platform::on_refused_for_a_held_file = nullptr;
    EXPECT_GE(refusals.load(), 1) << "the call was never refused";
    ::CloseHandle(release);
    // The source is still there after the never-released row; removing both files starts the next
    // row from scratch.
    std::filesystem::remove(from);
    std::filesystem::remove(target);
  }
}

}  // namespace
}  // namespace clipcorpus
