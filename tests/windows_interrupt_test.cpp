// Windows only: the real clipcorpus.exe interrupted through its console
// control handler while it converts a long clip. Ctrl+Break goes to the
// child alone, in a process group of its own; Ctrl+C goes to every process
// on the console, so this test program takes it too and lets it pass.
// Either ends the run with status 130 and "interrupted by SIGINT", with the
// clip being written removed and the clip before it kept.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "common/platform.hpp"
#include "fuzz/seeds.hpp"
#include "tests/run_fixture.hpp"

namespace clipcorpus {
namespace {

using namespace testing;

BOOL WINAPI ignore_ctrl_c(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

struct interrupted_run {
  DWORD send_error = 0;  ///< GenerateConsoleCtrlEvent's error; the child was then ended
  DWORD status = 0;
  std::string out;
  std::string err;
};

// Runs the program in `folder` and sends `event` once its standard output
// holds `after`.
interrupted_run run_and_interrupt(const std::filesystem::path& folder, DWORD event,
                                  const std::string& after) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherited, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherited, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  const std::filesystem::path program = platform::path_from_utf8(CLIPCORPUS_BINARY);
  std::wstring command_line = L"clipcorpus.exe " + platform::path_from_utf8(user).wstring();
  const std::wstring working_folder = folder.wstring();
  const DWORD group = event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        group, nullptr, working_folder.c_str(), &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (!started) throw std::runtime_error("cannot start " + platform::utf8_of(program));
  interrupted_run result;
  std::thread err_reader([&] {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(err_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
      result.err.append(buffer, got);
  });
  bool sent = false;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    result.out.append(buffer, got);
    if (sent || result.out.find(after) == std::string::npos) continue;
    sent = true;
    if (!::GenerateConsoleCtrlEvent(event, event == CTRL_BREAK_EVENT ? process.dwProcessId : 0)) {
      result.send_error = ::GetLastError();
      ::TerminateProcess(process.hProcess, 1);
    }
  }
  err_reader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &result.status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  EXPECT_TRUE(sent) << "the run never printed " << after;
  return result;
}

std::string as_string(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

// A clip whose header claims 1 GiB of samples, in a sparse file: reading
// it takes long enough for the event to arrive while it is converted.
void write_long_clip(const std::filesystem::path& path) {
  std::string bytes = as_string(samples::clip_bytes({SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 2},
                                                    samples::speech_like(48000, 1)));
  const std::uint32_t data_size = 1u << 30;
  bytes = fuzz::with_data_size(bytes, data_size);
  fuzz::put_le(bytes, 4, 4, static_cast<std::uint32_t>(*fuzz::find_chunk(bytes, "data")) + data_size);
  write_file(path, bytes);
  std::filesystem::resize_file(path, *fuzz::find_chunk(bytes, "data") + 8 + data_size);
}

class WindowsInterrupt : public run_fixture {
 protected:
  void SetUp() override {
    run_fixture::SetUp();
    // The events need a console; the test runner may have none.
    if (::GetConsoleWindow() == nullptr && !::AttachConsole(ATTACH_PARENT_PROCESS)) ::AllocConsole();
    ASSERT_TRUE(::SetConsoleCtrlHandler(ignore_ctrl_c, TRUE));
    // To this process alone (no child yet), which lets it pass.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      GTEST_SKIP() << "no console to send Ctrl+C on (GenerateConsoleCtrlEvent: error "
                   << ::GetLastError()
                   << "; wine gives a program a console only when started from a terminal)";
    clip("a.wav");
    write_long_clip(user_folder() / "long.wav");
    metadata("a.wav|one\nlong.wav|two\na.wav|three\n");
  }
  void TearDown() override { ::SetConsoleCtrlHandler(ignore_ctrl_c, FALSE); }

  void expect_interrupted(const interrupted_run& result) {
    EXPECT_EQ(result.status, 130u);
    EXPECT_EQ(result.err,
              "clipcorpus: interrupted by SIGINT\r\n"
              "clipcorpus: filelists was left as it is; remove it (rmdir /s /q filelists) before the "
              "next run\r\n");
    EXPECT_EQ(result.out,
              "audio_path: audio_files\\4d1c2f\r\nljs_path: filelists\r\n"
              "Converting audio_files\\4d1c2f\\a.wav...\r\n"
              "Converting audio_files\\4d1c2f\\long.wav...\r\n");
    EXPECT_EQ(output_tree(), (strings{"wavs/", "wavs/a.wav"}));
  }
};

// Ctrl+C reaches every process on the console.
TEST_F(WindowsInterrupt, CtrlCRemovesTheClipBeingWritten) {
  const interrupted_run result = run_and_interrupt(folder.path(), CTRL_C_EVENT, "long.wav...");
  ASSERT_EQ(result.send_error, 0u);
  expect_interrupted(result);
}

// Ctrl+Break reaches a process group of its own.
TEST_F(WindowsInterrupt, CtrlBreakToItsProcessGroupRemovesTheClipBeingWritten) {
  const interrupted_run result = run_and_interrupt(folder.path(), CTRL_BREAK_EVENT, "long.wav...");
  if (result.send_error != 0)
    GTEST_SKIP() << "Ctrl+Break cannot be sent to a process group here (GenerateConsoleCtrlEvent: "
                    "error "
                 << result.send_error << "; wine 8 refuses it)";
  expect_interrupted(result);
}

}  // namespace
}  // namespace clipcorpus
