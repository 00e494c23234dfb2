// Host layer on Windows, report file: the file named on the command line,
// opened for writing without ever destroying data.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string>

#include "host_names.h"
#include "host_platform.h"
#include "talvek/host_report.h"
#include "wide.h"
#include "win32.h"

namespace talvek {

namespace {

constexpr std::size_t stream_buffer_size = std::size_t{1} << 16U;

// Something may appear at the name between the open that found nothing and
// the exclusive create; a dangling link makes every create fail. Either
// way, a few rounds are enough.
constexpr int open_attempts = 4;

bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) noexcept { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Where the final component of a path begins: after its last separator, or
// after the drive of a drive-relative name (C:x.gif).
std::size_t final_component_start(std::wstring_view path) noexcept {
  std::size_t start = path.size() >= 2 && is_letter(path[0]) && path[1] == L':' ? 2 : 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (is_separator(path[i])) {
      start = i + 1;
    }
  }
  return start;
}

// The file a name leads to, without the stream of it that a suffix names:
// logo.gif:notes is a stream inside logo.gif, SUNSET.GIF::$DATA its data.
std::wstring_view file_of(std::wstring_view path) noexcept {
  const std::size_t colon = path.find(L':', final_component_start(path));
  return colon == std::wstring_view::npos ? path : path.substr(0, colon);
}

// The file's own name as the system takes it: trailing dots and spaces
// are dropped (x.gif. is x.gif).
std::wstring_view own_name(std::wstring_view file) noexcept {
  std::wstring_view name = file.substr(final_component_start(file));
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
    name.remove_suffix(1);
  }
  return name;
}

bool leads_to_directory(const std::wstring& path) noexcept {
  const handle_holder target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return target.valid() && GetFileInformationByHandle(target.get(), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool names_picture(std::wstring_view file) {
  return has_picture_extension(to_utf8(own_name(file)));
}

// A picture's name refuses the file only when something is there (a
// dangling link too) that is not a directory to fail on later. The
// attributes are the link's own, not its target's.
bool is_there(const std::wstring& file) noexcept {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return !leads_to_directory(file);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A handle to the report file, and whether this run created the file (its
// exclusive create succeeded). A file it created it may delete again, by
// the handle: the file, not whatever the name leads to by then.
struct opened_file {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool created = false;
};

HANDLE open_for_writing(const std::wstring& name, DWORD disposition) noexcept {
  const DWORD access = disposition == CREATE_NEW ? GENERIC_WRITE | DELETE : GENERIC_WRITE;
  return CreateFileW(name.c_str(), access, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Opens what is at the name or creates a new file there; never creates one
// through a link, never replaces a file that appeared meanwhile. Without
// backup semantics a directory fails to open.
opened_file open_or_create(const std::wstring& name) noexcept {
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    const HANDLE opened = open_for_writing(name, OPEN_EXISTING);
    if (opened != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) {
      return {opened, false};
    }
    const HANDLE created = open_for_writing(name, CREATE_NEW);
    if (created != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return {created, created != INVALID_HANDLE_VALUE};
    }
  }
  return {};
}

// Deletes, once its last handle is closed, a file that this run created,
// if nothing has been written into it meanwhile.
void remove_if_created(const opened_file& file) noexcept {
  LARGE_INTEGER size{};
  if (file.created && GetFileSizeEx(file.handle, &size) != 0 && size.QuadPart == 0) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file.handle, FileDispositionInfo, &remove, sizeof remove);
  }
}

// Gives up a file that does not become the report; the result of the
// opening.
int give_up(const opened_file& file, int result) noexcept {
  remove_if_created(file);
  CloseHandle(file.handle);
  return result;
}

int failure_result(DWORD error) noexcept {
  return is_out_of_memory(error) ? report_out_of_memory : report_cannot_create;
}

// Reads up to out.size() of the file's first bytes, fewer only where the
// file ends: how many, or -1 when a read fails, also after some bytes.
std::int64_t read_start(HANDLE reader, std::span<char> out) noexcept {
  std::size_t got = 0;
  while (got < out.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(got);
    DWORD n = 0;
    if (ReadFile(reader, out.data() + got, static_cast<DWORD>(out.size() - got), &n, &at) == 0) {
      return GetLastError() == ERROR_HANDLE_EOF ? static_cast<std::int64_t>(got) : -1;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  return static_cast<std::int64_t>(got);
}

// The file's first bytes, through a handle of its own to the same file
// (the report's is write-only): how many, or -1 when it cannot be read,
// with the error of the call that failed.
std::int64_t read_first(HANDLE file, std::span<char> out) noexcept {
  const HANDLE reader = ReOpenFile(file, GENERIC_READ, share_all, 0);
  if (reader == INVALID_HANDLE_VALUE) {
    return -1;
  }
  const std::int64_t got = read_start(reader, out);
  const DWORD error = GetLastError();
  CloseHandle(reader);
  SetLastError(error);
  return got;
}

// A file that holds nothing, or begins with report_start (an earlier
// report), may be truncated. Size 0 is not enough: under Wine a kernel file
// (/proc/self/comm) shows it and holds the kernel's settings. A file that
// cannot be read cannot be told from one that holds data, whatever its
// size, unless memory ran out.
use_as readable_file_use(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info,
                         std::string_view report_start) noexcept {
  std::array<char, 128> first{};
  if (report_start.size() > first.size()) {
    return use_as::refused;
  }
  const std::int64_t got = read_first(file, std::span<char>(first.data(), report_start.size()));
  if (got < 0) {
    return is_out_of_memory(GetLastError()) ? use_as::out_of_memory : use_as::refused;
  }
  return may_replace(std::string_view(first.data(), static_cast<std::size_t>(got)),
                     size_of(info.nFileSizeHigh, info.nFileSizeLow), report_start)
             ? use_as::truncated
             : use_as::refused;
}

// The standard streams' handles that could be the same file or pipe.
std::array<HANDLE, 3> standard_handles() noexcept {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

bool is_same_file(HANDLE standard, const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  BY_HANDLE_FILE_INFORMATION other{};
  return standard != nullptr && standard != INVALID_HANDLE_VALUE &&
         GetFileType(standard) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(standard, &other) != 0 &&
         other.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
         other.nFileIndexHigh == info.nFileIndexHigh && other.nFileIndexLow == info.nFileIndexLow;
}

// A report into the listing's own output would overwrite it from its
// first byte: each handle has its own offset.
bool is_listing_output(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  const std::array<HANDLE, 3> standard = standard_handles();
  return is_same_file(standard[1], info) || is_same_file(standard[2], info);
}

// A pipe's name (an anonymous pipe has one too), in a buffer of its own:
// the report is being opened, and no allocation may fail now.
struct pipe_name {
  alignas(FILE_NAME_INFO) std::array<char, sizeof(FILE_NAME_INFO) + 512 * sizeof(wchar_t)> info{};
  std::wstring_view name;  // empty when the system does not tell it

  explicit pipe_name(HANDLE pipe) noexcept {
    auto* named = reinterpret_cast<FILE_NAME_INFO*>(info.data());
    if (pipe != nullptr && pipe != INVALID_HANDLE_VALUE && GetFileType(pipe) == FILE_TYPE_PIPE &&
        GetFileInformationByHandleEx(pipe, FileNameInfo, named,
                                     static_cast<DWORD>(info.size() - sizeof(wchar_t))) != 0) {
      name = {named->FileName, named->FileNameLength / sizeof(wchar_t)};
    }
  }
};

// The pipe of a standard stream: standard input's has no reader but this
// program, which does not read it during a report run (the report would
// fill it and wait for ever); into standard output's or the error
// stream's the report would be mixed with the listing.
bool is_standard_pipe(HANDLE file) noexcept {
  const pipe_name report(file);
  const std::array<HANDLE, 3> standard = standard_handles();
  return !report.name.empty() &&
         std::any_of(standard.begin(), standard.end(),
                     [&report](HANDLE handle) { return pipe_name(handle).name == report.name; });
}

use_as use_of_disk_file(HANDLE file, std::string_view report_start) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || is_listing_output(info)) {
    return use_as::unusable;
  }
  return readable_file_use(file, info, report_start);
}

// A pipe (a named pipe with a server, or under Wine a Unix FIFO) and a
// character device (NUL, CON, a serial port) are written as they are; a
// console or NUL also when standard output is the same, as they have no
// contents that the report could overwrite.
use_as use_of(HANDLE file, std::string_view report_start) noexcept {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
      return use_of_disk_file(file, report_start);
    case FILE_TYPE_CHAR:
      return use_as::written_as_is;
    case FILE_TYPE_PIPE:
      return is_standard_pipe(file) ? use_as::unusable : use_as::written_as_is;
    default:
      return use_as::refused;  // whatever else may hold data
  }
}

bool truncate_file(HANDLE file) noexcept {
  return SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 &&
         SetEndOfFile(file) != 0;
}

// Makes the stream with a buffer of its own, allocated here, so that no
// allocation can fail once the file has changed. Truncates last, so that a
// failure leaves the file as it was. The handle is the stream's, or given
// up, after this.
int make_stream(const opened_file& file, bool truncate, report_file& report) noexcept {
  report.buffer.reset(static_cast<char*>(std::malloc(stream_buffer_size)));
  if (!report.buffer) {
    return give_up(file, report_out_of_memory);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.handle), _O_BINARY | _O_WRONLY);
  std::FILE* stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    const int result = errno == ENOMEM ? report_out_of_memory : report_cannot_create;
    report.buffer.reset();
    if (fd >= 0) {
      remove_if_created(file);
      _close(fd);  // and with it the handle
      return result;
    }
    return give_up(file, result);
  }
  const bool buffered = std::setvbuf(stream, report.buffer.get(), _IOFBF, stream_buffer_size) == 0;
  if (!buffered || (truncate && !truncate_file(file.handle))) {
    const int result = buffered ? failure_result(GetLastError()) : report_cannot_create;
    remove_if_created(file);
    std::fclose(stream);  // and with it the handle
    report.buffer.reset();
    return result;
  }
  report.stream = stream;
  return report_opened;
}

int open_wide_report_file(const std::wstring& name, std::string_view report_start,
                          report_file& report) {
  const std::wstring file_name(file_of(name));
  const bool picture = names_picture(file_name);
  if (picture && is_there(file_name)) {
    return report_is_picture;
  }
  const opened_file file = open_or_create(name);
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Every create found something there: a dangling link that the system
    // does not show (Wine's view of a dangling Unix link).
    if (picture && error == ERROR_FILE_EXISTS) {
      return report_is_picture;
    }
    return failure_result(error);
  }
  const use_as use = use_of(file.handle, report_start);
  if (use != use_as::truncated && use != use_as::written_as_is) {
    return give_up(file, refusal_result(use));
  }
  return make_stream(file, use == use_as::truncated, report);
}

}  // namespace

// The name as the command line gave it, in its own wide characters. Its
// conversions allocate only before anything is opened.
int open_report_file(const char* name, std::string_view report_start, report_file& report) {
  try {
    return open_wide_report_file(wide_form_of(name), report_start, report);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory;
  }
}

// No SIGPIPE: a write into a closed pipe already fails.
void ignore_broken_pipes() noexcept {}

}  // namespace talvek
