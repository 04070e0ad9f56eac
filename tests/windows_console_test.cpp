// Windows only: standard output on a real console, read back from the
// console's screen buffer (platform_probe.exe beside the test program
// writes it), and which Windows error codes count as a shortage of
// resources (a clip that fails for one is tried again alone).

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/platform.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

std::filesystem::path probe_path() {
  std::vector<wchar_t> own(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  return std::filesystem::path(std::wstring(own.data(), length)).parent_path() / L"platform_probe.exe";
}

// Runs the probe with `argument` and standard output on `screen`; its status.
DWORD run_probe_on(HANDLE screen, const std::string& argument) {
  const std::filesystem::path program = probe_path();
  std::wstring command_line =
      L"platform_probe.exe arguments " + platform::path_from_utf8(argument).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
    throw std::runtime_error("cannot start " + platform::utf8_of(program));
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return status;
}

// Text longer than one of the writer's pieces (2048 bytes), of two-, three-
// and four-byte characters, so that pieces are cut inside a character's
// bytes unless the cut is moved to a code point boundary.
TEST(WindowsConsole, NonAsciiTextReadsBackFromTheScreen) {
  if (::GetConsoleWindow() == nullptr && !::AttachConsole(ATTACH_PARENT_PROCESS)) ::AllocConsole();
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                                    CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "no console here (CreateConsoleScreenBuffer: error " << ::GetLastError()
                 << "; wine gives a program a console only when started from a terminal)";
  std::string text;
  std::wstring wide;
  for (int i = 0; i < 400; ++i) {
    text += "Ж音x";
    wide += L"Ж音x";
  }
  text += "\xF0\x9F\x8E\xA4";  // one character outside the BMP: two UTF-16 units
  wide += L"\U0001F3A4";
  ASSERT_EQ(run_probe_on(screen, text), 0u);

  // What the console shows, cell by cell from the top left, wrapped at its width.
  const std::wstring expected = L"[" + wide + L"]";
  std::wstring shown(expected.size(), L'\0');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read));
  shown.resize(read);
  EXPECT_EQ(platform::utf8_of(std::filesystem::path(shown)),
            platform::utf8_of(std::filesystem::path(expected)));
  ::CloseHandle(screen);
}

TEST(WindowsErrors, ShortagesOfDiskHandlesAndMemoryAreTriedAgain) {
  // The category of the system's own errors, from a real failure.
  std::error_code missing_parent;
  try {
    testing::scratch_folder folder;
    platform::output_file file(folder / "no such folder/a.wav", "clip");
    FAIL() << "created a file in a missing folder";
  } catch (const std::system_error& failure) {
    missing_parent = failure.code();
  }
  EXPECT_EQ(missing_parent.value(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(platform::is_resource_shortage(missing_parent));
  const std::error_category& windows = missing_parent.category();
  for (const long code : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_TOO_MANY_OPEN_FILES,
                           ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY})
    EXPECT_TRUE(platform::is_resource_shortage(std::error_code(static_cast<int>(code), windows)))
        << code;
  for (const long code : {ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ERROR_WRITE_FAULT})
    EXPECT_FALSE(platform::is_resource_shortage(std::error_code(static_cast<int>(code), windows)))
        << code;
  // The C library's codes, which std::filesystem and libsndfile give.
  for (const int code : {ENOSPC, EMFILE, ENFILE, ENOMEM})
    EXPECT_TRUE(platform::is_resource_shortage(std::error_code(code, std::generic_category())))
        << code;
  EXPECT_FALSE(platform::is_resource_shortage(std::error_code(EACCES, std::generic_category())));
}

}  // namespace
}  // namespace clipcorpus
