// The platform seam on Windows: the system takes UTF-16, the program keeps
// UTF-8, and every conversion happens here.

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iterator>
#include <thread>

#include "common/failure.hpp"
#include "common/platform.hpp"

namespace clipcorpus::platform {

namespace {

// The console events map onto the POSIX signals they stand for, so that the
// exit status (128 + number) and the name read the same on every host:
// Ctrl+C and Ctrl+Break are SIGINT, closing the console window is a hang-up
// (SIGHUP), log-off and shut-down ask the process to end (SIGTERM).
constexpr int hangup_signal = 1;
constexpr int interrupt_signal = 2;
constexpr int terminate_signal = 15;

// What one console write may hold; the stack buffers of the writer are sized
// from it, as the interrupt handler may not allocate.
constexpr std::size_t console_piece_bytes = 2048;
// The longest path, in UTF-16 units, that an interrupt removes.
constexpr std::size_t interrupt_path_units = 4096;

// A system error code's text, from FormatMessageW, in UTF-8.
class windows_error_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override;
  std::error_condition default_error_condition(int code) const noexcept override;
};

const std::error_category& windows_category() {
  static const windows_error_category category;
  return category;
}

bool is_broken_pipe(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

std::string utf8_of_wide(std::wstring_view wide, DWORD flags) {
  if (wide.empty()) return {};
  if (wide.size() > INT_MAX) throw std::system_error(E2BIG, std::generic_category());
  const int units = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (length <= 0) throw std::system_error(static_cast<int>(::GetLastError()), windows_category());
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), units, text.data(), length, nullptr, nullptr);
  return text;
}

std::string windows_error_category::message(int code) const {
  const auto error = static_cast<DWORD>(code);
  // POSIX's words: Windows has three codes, and a long sentence, for it.
  if (is_broken_pipe(error)) return "Broken pipe";
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, length);
  // "The system cannot find the file specified.\r\n": a reason ends a
  // message line, so it loses its line end and its full stop.
  const auto trim_space = [&text] {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
      text.remove_suffix(1);
  };
  trim_space();
  if (!text.empty() && text.back() == L'.') text.remove_suffix(1);
  trim_space();
  std::string reason;
  try {
    reason = utf8_of_wide(text, 0);
  } catch (...) {
    reason.clear();
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (reason.empty()) reason = "Windows error " + std::to_string(error);
  return reason;
}

std::error_condition windows_error_category::default_error_condition(int code) const noexcept {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::errc::no_such_file_or_directory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::errc::file_exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::errc::permission_denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::errc::no_space_on_device;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return std::errc::broken_pipe;
    case ERROR_INVALID_HANDLE:
      return std::errc::bad_file_descriptor;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::errc::not_enough_memory;
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::errc::too_many_files_open;
    default:
      return std::error_condition(code, *this);
  }
}

[[noreturn]] void fail_code(DWORD error, const std::string& message) {
  throw std::system_error(static_cast<int>(error), windows_category(), message);
}

[[noreturn]] void fail_last_error(const std::string& message) { fail_code(::GetLastError(), message); }

[[noreturn]] void fail_errno(int error_number, const std::string& message) {
  throw std::system_error(error_number, std::generic_category(), message);
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool is_usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Writes all of `count` bytes as they are.
bool write_all(HANDLE handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, piece, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

// A file or a pipe takes the UTF-8 bytes; a lone LF goes out as CR LF, so
// that every line ends as Windows ends lines.
bool write_bytes_with_crlf(HANDLE handle, const char* bytes, std::size_t count) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n' || (i > 0 && bytes[i - 1] == '\r')) continue;
    if (!write_all(handle, bytes + start, i - start) || !write_all(handle, "\r\n", 2)) return false;
    start = i + 1;
  }
  return write_all(handle, bytes + start, count - start);
}

// A console shows UTF-16 whatever its code page; pieces are cut at code
// point boundaries and converted in stack buffers.
bool write_console(HANDLE handle, const char* bytes, std::size_t count) {
  wchar_t wide[console_piece_bytes];
  wchar_t lines[2 * console_piece_bytes];
  wchar_t previous = 0;
  std::size_t start = 0;
  while (start < count) {
    std::size_t end = std::min(count, start + console_piece_bytes);
    while (end > start + 1 && end < count && is_continuation(bytes[end])) --end;
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes + start, static_cast<int>(end - start),
                                            wide, static_cast<int>(std::size(wide)));
    if (units <= 0) return false;
    std::size_t used = 0;
    for (int i = 0; i < units; ++i) {
      if (wide[i] == L'\n' && previous != L'\r') lines[used++] = L'\r';
      lines[used++] = wide[i];
      previous = wide[i];
    }
    for (std::size_t done = 0; done < used;) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, lines + done, static_cast<DWORD>(used - done), &written, nullptr))
        return false;
      if (written == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      done += written;
    }
    start = end;
  }
  return true;
}

// Allocation-free, for the interrupt handler too.
bool write_text(HANDLE handle, const char* bytes, std::size_t count) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) return write_console(handle, bytes, count);
  return write_bytes_with_crlf(handle, bytes, count);
}

HANDLE standard_output() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // A handle that names nothing reads as POSIX's closed descriptor.
  if (!is_usable(handle)) fail_errno(EBADF, "cannot write to standard output");
  return handle;
}

// A file that a virus scanner or an indexer holds for a moment after it was
// closed refuses a rename or a removal; such a call is tried again for about
// a second, with growing waits.
bool is_held_for_a_moment(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

void (*on_refused_for_a_held_file)() noexcept = nullptr;

namespace {

template <typename Attempt>
bool retried_while_held(Attempt attempt) {
  DWORD wait = 1;
  for (DWORD waited = 0;; waited += wait, wait *= 2) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    if (!is_held_for_a_moment(error) || waited >= 1000) return false;
    if (on_refused_for_a_held_file != nullptr) on_refused_for_a_held_file();
    ::Sleep(wait);
    ::SetLastError(error);
  }
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

void (*interrupt_handler)(int) noexcept = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupt_handler(interrupt_signal);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      interrupt_handler(hangup_signal);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      interrupt_handler(terminate_signal);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  // A std::string would be read in the ANSI code page.
  std::u8string units(text.size(), u8'\0');
  std::transform(text.begin(), text.end(), units.begin(),
                 [](char byte) { return static_cast<char8_t>(byte); });
  return std::filesystem::path(units);
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string units = path.u8string();
  std::string text(units.size(), '\0');
  std::transform(units.begin(), units.end(), text.begin(),
                 [](char8_t unit) { return static_cast<char>(unit); });
  return text;
}

std::vector<std::string> utf8_arguments(int, char**) {
  // argv is in the ANSI code page, which cannot hold every name.
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) fail_last_error("cannot read the command line");
  std::vector<std::string> arguments;
  try {
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_of_wide(wide[i], WC_ERR_INVALID_CHARS));
  } catch (const std::system_error& error) {
    ::LocalFree(wide);
    throw std::system_error(error.code(), "cannot read the command line");
  }
  ::LocalFree(wide);
  return arguments;
}

void set_up_standard_streams() {
  // No dialog box for a drive without a medium: a failing call instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Whatever goes through the C library goes out byte for byte too. Only a
  // standard descriptor that is open: the C runtime ends the program over
  // one that is not (a program started detached, or from a GUI).
  const DWORD standard_handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int descriptor = 0; descriptor < 3; ++descriptor)
    if (is_usable(::GetStdHandle(standard_handles[descriptor])))
      ::_setmode(descriptor, _O_BINARY);
  // Files opened later get handles of their own, never a standard one, and
  // a write into a pipe without a reader fails with a code, not a signal.
  const HANDLE output = standard_output();
  const DWORD type = ::GetFileType(output);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
    fail_errno(EBADF, "cannot write to standard output");
  // wine hands a closed descriptor on as a "disk" handle that no write
  // takes. An empty write into a file changes nothing (into a pipe it could
  // read as the end of the stream, so pipes are not probed).
  DWORD written = 0;
  if (type == FILE_TYPE_DISK && !::WriteFile(output, "", 0, &written, nullptr) &&
      ::GetLastError() == ERROR_INVALID_HANDLE)
    fail_errno(EBADF, "cannot write to standard output");
}

void write_standard_output(std::string_view bytes) {
  if (!write_text(standard_output(), bytes.data(), bytes.size()))
    fail_last_error("cannot write to standard output");
}

void write_standard_error(std::string_view bytes) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (is_usable(handle)) write_text(handle, bytes.data(), bytes.size());
}

void create_new_folder(const std::filesystem::path& folder) {
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) fail_last_error("cannot create folder " + quoted(folder));
}

bool is_folder(const std::filesystem::path& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Each file was flushed as it was closed, each rename written through.
void flush_file(const std::filesystem::path&) {}
void flush_folder(const std::filesystem::path&) {}

bool may_open_more_files(unsigned) noexcept { return true; }

bool is_resource_shortage(const std::error_code& code) noexcept {
  if (code.category() == windows_category()) {
    switch (static_cast<DWORD>(code.value())) {
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
      case ERROR_TOO_MANY_OPEN_FILES:
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return true;
      default:
        return false;
    }
  }
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return false;
  return code.value() == ENOSPC || code.value() == EMFILE || code.value() == ENFILE ||
         code.value() == ENOMEM;
}

bool is_regular_file(const std::filesystem::path& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  // Opening follows a link to its target, and shows a device (NUL, COM1)
  // for what it is: not a file on a disk.
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK &&
                       ::GetFileInformationByHandle(handle, &information) &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ::CloseHandle(handle);
  return regular;
}

input_file::input_file(const std::filesystem::path& path, std::string_view what)
    : path_(path), what_(what), handle_(-1) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Windows refuses to open a folder as "Access is denied"; the POSIX
    // reason says what is wrong.
    if (error == ERROR_ACCESS_DENIED && is_folder(path))
      fail_errno(EISDIR, "cannot open " + what_ + " " + quoted(path_));
    fail_code(error, "cannot open " + what_ + " " + quoted(path_));
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  // st_size is 32 bits wide in mingw's stat; this is not.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    fail_code(error, "cannot read " + what_ + " " + quoted(path_));
  }
  size_ = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

input_file::~input_file() { ::CloseHandle(handle_of(handle_)); }

std::size_t input_file::read_at(std::uint64_t offset, char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
    OVERLAPPED position = at_offset(offset + done);
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_of(handle_), out + done, wanted, &got, &position)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      fail_code(error, "cannot read " + what_ + " " + quoted(path_));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

output_file::output_file(const std::filesystem::path& path, std::string_view what)
    : output_file(path, what, not_created{}) {
  const std::error_code error = create_new();
  if (error) throw std::system_error(error, "cannot create " + what_ + " " + quoted(path_));
}

output_file::output_file(const std::filesystem::path& path, std::string_view what, not_created)
    : path_(path), what_(what), handle_(-1) {
  windows_category();  // made now: create_new() may not allocate
}

std::error_code output_file::create_new() noexcept {
  // CREATE_NEW is the exclusive creation that _wfopen's "x" is not. Sharing
  // delete lets an interrupt remove a temporary that a thread still writes.
  const HANDLE handle = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {static_cast<int>(::GetLastError()), windows_category()};
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

output_file::~output_file() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

bool output_file::exists_error(const std::system_error& error) { return exists_error(error.code()); }

bool output_file::exists_error(const std::error_code& code) { return code == std::errc::file_exists; }

void output_file::write_at(std::uint64_t offset, const char* bytes, std::size_t count) {
  while (count > 0) {
    OVERLAPPED position = at_offset(offset);
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes, piece, &written, &position))
      fail_last_error("cannot write " + what_ + " " + quoted(path_));
    if (written == 0) fail_errno(EIO, "cannot write " + what_ + " " + quoted(path_));
    bytes += written;
    count -= written;
    offset += written;
  }
}

void output_file::close() {
  const HANDLE handle = handle_of(handle_);
  handle_ = -1;
  // On disk before the file takes its name or the run reports success.
  if (!::FlushFileBuffers(handle)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    fail_code(error, "cannot write " + what_ + " " + quoted(path_));
  }
  if (!::CloseHandle(handle)) fail_last_error("cannot write " + what_ + " " + quoted(path_));
}

std::error_code try_replace_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) noexcept {
  const std::error_category& category = windows_category();
  if (!retried_while_held([&] {
        return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }))
    return {static_cast<int>(::GetLastError()), category};
  return {};
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::error_code error = try_replace_file(from, to);
  if (error) throw std::system_error(error, "cannot rename " + quoted(from) + " to " + quoted(to));
}

bool remove_file(const std::filesystem::path& path) noexcept {
  return retried_while_held([&] { return ::DeleteFileW(path.c_str()) != 0; });
}

unsigned usable_cpu_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
    return static_cast<unsigned>(std::popcount(process_mask));
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

// A job object's memory limit makes allocations fail as they come; there is
// no limit to read ahead.
std::optional<std::uint64_t> address_space_left() noexcept { return std::nullopt; }

struct worker_thread::state {
  std::function<void()> body;
  HANDLE thread = nullptr;
};

namespace {

unsigned __stdcall run_worker(void* started) {
  static_cast<worker_thread::state*>(started)->body();
  return 0;
}

}  // namespace

worker_thread::worker_thread(std::function<void()> body, std::size_t stack_bytes)
    : state_(std::make_unique<state>()) {
  state_->body = std::move(body);
  // The C runtime's own start, so that its per-thread state is set up.
  const std::uintptr_t started =
      ::_beginthreadex(nullptr, static_cast<unsigned>(std::min<std::size_t>(stack_bytes, UINT_MAX)),
                       run_worker, state_.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) fail_errno(errno, "cannot start a thread");
  state_->thread = reinterpret_cast<HANDLE>(started);
}

worker_thread::~worker_thread() {
  ::WaitForSingleObject(state_->thread, INFINITE);
  ::CloseHandle(state_->thread);
}

void on_interrupt(void (*handler)(int signal_number) noexcept) {
  interrupt_handler = handler;
  // A process started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP) keeps
  // ignoring it: the system does not deliver the event to this handler.
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

const char* signal_name(int signal_number) noexcept {
  switch (signal_number) {
    case interrupt_signal: return "SIGINT";
    case terminate_signal: return "SIGTERM";
    case hangup_signal: return "SIGHUP";
    default: return "a signal";
  }
}

// The handler has a thread of its own: nothing to hold off.
interrupts_held::interrupts_held() noexcept : saved_{} {}
interrupts_held::~interrupts_held() = default;

void interrupt_remove_file(const char* utf8_path) noexcept {
  // A path longer than the buffer stays behind; temporaries have short ones.
  wchar_t wide[interrupt_path_units];
  if (::MultiByteToWideChar(CP_UTF8, 0, utf8_path, -1, wide, static_cast<int>(std::size(wide))) > 0)
    retried_while_held([&] { return ::DeleteFileW(wide) != 0; });
}

void interrupt_write_error(const char* bytes, std::size_t count) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (is_usable(handle)) write_text(handle, bytes, count);
}

void end_by_interrupt(int signal_number) noexcept {
  // At once, like _exit: no other thread runs on, and nothing is cleaned up
  // but the handles, whose files marked for deletion go with them. Windows
  // has no death by a signal: the status says which one it was.
  const auto status = static_cast<UINT>(128 + signal_number);
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);
}

void wait_for_the_end() noexcept {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace clipcorpus::platform
