// Host layer on Windows, the standard streams.
//
// Standard output and the error stream are the C runtime's text streams,
// which end each line in CR LF, and write the run's UTF-8 as it is when
// they go to a file or a pipe. On a console the C runtime would turn the
// bytes into the console's code page; there the text goes to the console
// as wide characters instead, with the same CR LF line ends, and the C
// stream is left unused.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <array>

#include "host_platform.h"
#include "talvek/host_streams.h"
#include "wide.h"

namespace talvek {

namespace {

// A stream that is a console, and whether a write to the console failed:
// the C stream's error flag cannot be set from outside.
struct console_output {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool is_console = false;
  bool failed = false;
};
console_output stdout_console;
console_output stderr_console;
// The report's, when it is a console (CON, CONOUT$).
console_output report_console;
const std::FILE* report_stream = nullptr;

console_output* console_of(const std::FILE* stream) noexcept {
  if (stream == stdout) {
    return &stdout_console;
  }
  if (stream == stderr) {
    return &stderr_console;
  }
  if (stream != nullptr && stream == report_stream) {
    return &report_console;
  }
  return nullptr;
}

console_output standard_output(DWORD handle_id) noexcept {
  const HANDLE handle = GetStdHandle(handle_id);
  DWORD mode = 0;
  return {handle, GetConsoleMode(handle, &mode) != 0};
}

bool write_all(HANDLE console, const wchar_t* text, std::size_t size) noexcept {
  while (size > 0) {
    DWORD written = 0;
    if (WriteConsoleW(console, text, static_cast<DWORD>(size), &written, nullptr) == 0 ||
        written == 0) {
      return false;
    }
    text += written;
    size -= written;
  }
  return true;
}

// In pieces through a buffer of its own: a write of the run never fails
// for want of memory.
void write_console(console_output& console, std::string_view text) noexcept {
  const HANDLE handle = console.handle;
  std::array<wchar_t, 1024> piece{};
  std::size_t used = 0;
  const auto flush = [&] {
    if (used > 0 && !write_all(handle, piece.data(), used)) {
      console.failed = true;
    }
    used = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (piece.size() - used < 2) {
      flush();
    }
    const char32_t c = next_code_point(text, i);
    if (c == U'\n') {
      piece.at(used++) = L'\r';
    }
    used += encode_utf16(c, &piece.at(used));
  }
  flush();
}

// Ctrl-C and Ctrl-Break end the run with the status that the system's own
// handler gives, which Wine's gives as 0: an interrupted run must never
// look like a whole one. The key wait's handler, registered later, is
// called first and gives the console's mode back.
BOOL WINAPI end_on_interrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  return FALSE;
}

}  // namespace

// A standard stream started without a handle needs no placeholder: the C
// runtime keeps its descriptor taken, and writes to it fail.
standard_streams open_standard_streams() {
  SetConsoleCtrlHandler(end_on_interrupt, TRUE);
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_TEXT);
  stdout_console = standard_output(STD_OUTPUT_HANDLE);
  stderr_console = standard_output(STD_ERROR_HANDLE);
  return {stdout, stderr, stdout_console.is_console};
}

void put_text(std::FILE* stream, std::string_view text) {
  console_output* console = console_of(stream);
  if (console != nullptr && console->is_console) {
    std::fflush(stream);
    write_console(*console, text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

// No SIGPIPE: a write into a closed pipe fails, and shows here. Flushed
// first: the C runtime's fclose does not tell of a failed last flush.
bool close_stream(std::FILE* stream) {
  const console_output* console = console_of(stream);
  const bool flushed = std::fflush(stream) == 0;
  const bool written =
      flushed && std::ferror(stream) == 0 && (console == nullptr || !console->failed);
  if (stream == report_stream) {
    report_stream = nullptr;
  }
  return std::fclose(stream) == 0 && written;
}

// The report's handle is write-only, and GetConsoleMode asks for a
// reading one: the device of the handle tells a console instead (the
// console driver's, since Windows 8), with nothing written to learn it.
bool is_console_device(HANDLE handle) noexcept {
  FILE_FS_DEVICE_INFORMATION device{};
  IO_STATUS_BLOCK io{};
  return NT_SUCCESS(NtQueryVolumeInformationFile(handle, &io, &device, sizeof device,
                                                 FileFsDeviceInformation)) &&
         device.DeviceType == FILE_DEVICE_CONSOLE;
}

void write_as_console(std::FILE* stream, HANDLE console) noexcept {
  if (GetFileType(console) == FILE_TYPE_CHAR && is_console_device(console)) {
    report_console = {console, true};
    report_stream = stream;
  }
}

}  // namespace talvek
