// The child-process runner of the tests, on Windows: CreateProcessW, pipes.
//
// The end-to-end tests state what they expect in the POSIX form. Here the
// Windows forms of the child's output are checked first, and then turned
// into that form: every line of standard output, standard error and the
// four list files ends with CR LF, and the paths the program prints use
// backslashes (a forward-slash "audio_files/" or "filelists/wavs/" in its
// output is a failure). What the tests ask for that Windows has no way to
// give (file size and memory limits, /dev/full, a umask, another user,
// preloaded hooks, signals) is named in host_skip_reason.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "common/platform.hpp"
#include "tests/test_support.hpp"

namespace clipcorpus::testing {

namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::string read_all(HANDLE handle) {
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// `text` with CR LF line ends, as LF; a lone LF is a failure of the test.
std::string lf_lines(const std::string& text, std::string_view what) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      ADD_FAILURE() << what << ": a line ends with LF alone at byte " << i;
    lines += text[i];
  }
  return lines;
}

// The system's reasons under wine for the errors the tests meet, and the
// POSIX texts they stand for.
// A reason ends its line, or stands before the hint that follows it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> reasons = {{
    {": File already exists\n", ": File exists\n"},
    {": File not found\n", ": No such file or directory\n"},
    {": Path not found\n", ": No such file or directory\n"},
    {": File already exists (", ": File exists ("},
    {": File not found (", ": No such file or directory ("},
    {": Path not found (", ": No such file or directory ("},
}};

std::string posix_form(const std::string& text, std::string_view what) {
  // Paths the program prints: the two path lines, progress lines and quoted paths.
  for (const char* posix_path : {": audio_files/", "Converting audio_files/", "'audio_files/",
                                 "'filelists/"})
    if (text.find(posix_path) != std::string::npos)
      ADD_FAILURE() << what << " holds a path with forward slashes: " << text;
  std::string lines = lf_lines(text, what);
  for (char& c : lines)
    if (c == '\\') c = '/';
  for (const auto& [windows, posix] : reasons)
    for (std::size_t at = lines.find(windows); at != std::string::npos; at = lines.find(windows, at))
      lines.replace(at, windows.size(), posix);
  return lines;
}

constexpr std::array<const char*, 4> list_names = {
    "ljs_audio_text_train_filelist.txt", "ljs_audio_text_val_filelist.txt",
    "ljs_audio_text_test_filelist.txt", "metadata.csv"};

// Each list file's time of last change, or none.
std::array<std::optional<std::filesystem::file_time_type>, 4> list_times(
    const std::filesystem::path& folder) {
  std::array<std::optional<std::filesystem::file_time_type>, 4> times;
  for (std::size_t i = 0; i < list_names.size(); ++i) {
    std::error_code missing;
    const auto time = std::filesystem::last_write_time(folder / "filelists" / list_names[i], missing);
    if (!missing) times[i] = time;
  }
  return times;
}

}  // namespace

child_result run_clipcorpus(const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments,
                            const child_options& options) {
  const std::filesystem::path program = platform::path_from_utf8(CLIPCORPUS_BINARY);
  std::wstring command_line = quoted_argument(program.wstring());
  for (const std::string& argument : arguments)
    command_line += L" " + quoted_argument(platform::path_from_utf8(argument).wstring());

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
  if (options.stdout_broken_pipe) {
    ::CloseHandle(out_read);
    out_read = nullptr;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = options.stdout_closed ? nullptr : out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const auto lists_before = list_times(folder);
  const std::wstring working_folder = folder.wstring();
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, working_folder.c_str(), &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (!started) {
    if (out_read != nullptr) ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    throw std::runtime_error("cannot start " + platform::utf8_of(program));
  }
  child_result result;
  std::string out;
  std::string err;
  std::thread err_reader([&] { err = read_all(err_read); });
  if (out_read != nullptr) out = read_all(out_read);
  err_reader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (out_read != nullptr) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  result.status = static_cast<int>(status);
  result.out = posix_form(out, "standard output");
  result.err = posix_form(err, "standard error");
  // The list files this run wrote, read back by the tests, as LF lines too.
  const auto lists_after = list_times(folder);
  for (std::size_t i = 0; i < list_names.size(); ++i) {
    if (!lists_after[i] || lists_after[i] == lists_before[i]) continue;
    const std::filesystem::path list = folder / "filelists" / list_names[i];
    write_file(list, lf_lines(read_file(list), list_names[i]));
  }
  return result;
}

void give_to_unprivileged(const std::filesystem::path&) {}

const char* host_skip_reason(std::string_view test) {
  struct skip {
    std::string_view test;
    const char* reason;
  };
  static constexpr std::array skips = {
      skip{"Run.ClipsGetTheModeOfAnyNewFile", "Windows has no umask and no POSIX file modes"},
      skip{"Run.OutOfMemoryIsAFailureNotACrash",
           "no memory limit for a child under wine (a Job object's limit is not enforced)"},
      skip{"Run.StandardOutputFailures",
           "Windows has no /dev/full; a closed standard output and a broken pipe are "
           "WindowsStandardOutput.FailuresReadAsOnPosix"},
      skip{"Run.FileSizeLimitOnAListFile", "Windows has no file size limit (RLIMIT_FSIZE)"},
      skip{"Run.FileSizeLimitOnAClipLeavesNoPartialClip",
           "Windows has no file size limit (RLIMIT_FSIZE)"},
      skip{"Hostile.ControlCharactersAndUnusualUtf8NamesAreTakenAsWritten",
           "Windows file names cannot hold control characters (such lines are skipped there: "
           "IsBareFileName.BothHosts)"},
  };
  for (const skip& entry : skips)
    if (entry.test == test) return entry.reason;
  return nullptr;
}

}  // namespace clipcorpus::testing
