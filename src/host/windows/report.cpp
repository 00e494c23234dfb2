// Host layer on Windows, report file: the primitives of its opening.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>

#include "host_platform.h"
#include "wide.h"
#include "win32.h"

namespace talvek {

namespace {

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

// The path that a call writes into a buffer, asked again with the size it
// needs while the buffer is too small; fallback where the call fails.
template <typename Call>
std::wstring path_given(const std::wstring& fallback, const Call& call) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = call(path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) {
      return fallback;
    }
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size);
  }
}

bool leads_to_directory(const std::wstring& path) noexcept {
  const handle_holder target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return target.valid() && GetFileInformationByHandle(target.get(), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file that this run creates it may delete again, by the handle: the
// file, not whatever the name leads to by then.
open_attempt open_for_writing(const char* name, DWORD disposition) {
  const DWORD access = disposition == CREATE_NEW ? GENERIC_WRITE | DELETE : GENERIC_WRITE;
  const HANDLE handle = CreateFileW(wide_form_of(name).c_str(), access, share_all, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {{}, failure_of(GetLastError())};
  }
  return {{handle, disposition == CREATE_NEW}, file_failure::none};
}

// The standard streams' handles that could be the same file or pipe.
std::array<HANDLE, 3> standard_handles() noexcept {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

// Wine gives a handle that it made of an inherited Unix descriptor (a
// Unix shell's `> file`) no file information but its file ID, with a
// volume serial of 0: the ID then tells. Taking another volume's file of
// the same ID for this one only refuses the report.
bool has_same_file_id(HANDLE standard, HANDLE file) noexcept {
  FILE_ID_INFO one{};
  FILE_ID_INFO other{};
  return GetFileInformationByHandleEx(standard, FileIdInfo, &one, sizeof one) != 0 &&
         GetFileInformationByHandleEx(file, FileIdInfo, &other, sizeof other) != 0 &&
         std::equal(std::begin(one.FileId.Identifier), std::end(one.FileId.Identifier),
                    std::begin(other.FileId.Identifier)) &&
         (one.VolumeSerialNumber == 0 || other.VolumeSerialNumber == 0 ||
          one.VolumeSerialNumber == other.VolumeSerialNumber);
}

bool is_same_file(HANDLE standard, HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
      GetFileType(standard) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION other{};
  if (GetFileInformationByHandle(standard, &other) == 0) {
    return has_same_file_id(standard, file);
  }
  return other.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
         other.nFileIndexHigh == info.nFileIndexHigh && other.nFileIndexLow == info.nFileIndexLow;
}

bool is_listing_output(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  const std::array<HANDLE, 3> standard = standard_handles();
  return is_same_file(standard[1], file, info) || is_same_file(standard[2], file, info);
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

// The pipe of any standard stream.
bool is_standard_pipe(HANDLE file) noexcept {
  const pipe_name report(file);
  const std::array<HANDLE, 3> standard = standard_handles();
  return !report.name.empty() &&
         std::any_of(standard.begin(), standard.end(),
                     [&report](HANDLE handle) { return pipe_name(handle).name == report.name; });
}

file_description describe_disk_file(HANDLE file) noexcept {
  file_description description;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0) {
    return description;
  }
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  description.kind = directory ? file_kind::directory : file_kind::regular;
  description.shares_standard_stream = is_listing_output(file, info);
  description.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
  return description;
}

}  // namespace

file_failure failure_of(DWORD error) noexcept {
  if (is_out_of_memory(error)) {
    return file_failure::out_of_memory;
  }
  if (error == ERROR_TOO_MANY_OPEN_FILES) {
    return file_failure::no_descriptor;
  }
  if (error == ERROR_FILE_EXISTS) {
    return file_failure::exists;
  }
  const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  return missing ? file_failure::not_found : file_failure::other;
}

// The name as the system opens it: its full path, which takes x\. and
// x\y\.. as x; a short name (VERY~1.GIF) as its long one, where the file
// is there to tell it.
std::string final_component(const char* name) {
  const std::wstring typed = wide_form_of(name);
  const std::wstring full = path_given(typed, [&typed](wchar_t* out, DWORD size) {
    return GetFullPathNameW(typed.c_str(), size, out, nullptr);
  });
  const std::wstring file(file_of(full));
  const std::wstring long_form = path_given(file, [&file](wchar_t* out, DWORD size) {
    return GetLongPathNameW(file.c_str(), out, size);
  });
  return to_utf8(own_name(long_form));
}

// The attributes are the link's own, not its target's.
bool is_there(const char* name) {
  const std::wstring file(file_of(wide_form_of(name)));
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return !leads_to_directory(file);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Without backup semantics a directory fails to open.
open_attempt open_existing(const char* name) { return open_for_writing(name, OPEN_EXISTING); }

open_attempt create_new(const char* name) { return open_for_writing(name, CREATE_NEW); }

// A pipe (a named pipe with a server, or under Wine a Unix FIFO) and a
// character device (NUL, CON, a serial port). No file system here is the
// kernel's: under Wine a kernel file (/proc/self/comm) is told by its
// content.
file_description describe(const opened_file& file) noexcept {
  const HANDLE handle = file.handle;
  file_description description;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      description = describe_disk_file(handle);
      break;
    case FILE_TYPE_CHAR:
      description.kind = file_kind::character_device;
      break;
    case FILE_TYPE_PIPE:
      description.kind = file_kind::fifo;
      description.shares_standard_stream = is_standard_pipe(handle);
      break;
    default:
      description.kind = file_kind::other;
      break;
  }
  description.system = file_system::ordinary;
  return description;
}

read_handle reopen_for_reading(const char* /*name*/, const opened_file& file) noexcept {
  const HANDLE reader = ReOpenFile(file.handle, GENERIC_READ, share_all, 0);
  if (reader == INVALID_HANDLE_VALUE) {
    return {no_file_handle, failure_of(GetLastError())};
  }
  return {reader};
}

file_failure truncate_file(const opened_file& file) noexcept {
  const HANDLE handle = file.handle;
  return SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 &&
                 SetEndOfFile(handle) != 0
             ? file_failure::none
             : failure_of(GetLastError());
}

// The C runtime's descriptor takes a duplicate of the handle, so that the
// file is still the caller's, its own handle open, when the stream cannot
// be made.
made_stream make_stream(opened_file& file) noexcept {
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, file.handle, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
      0) {
    return {nullptr, failure_of(GetLastError())};
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(duplicate);
    return {nullptr, errno == ENOMEM ? file_failure::out_of_memory : file_failure::other};
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    const file_failure failure =
        errno == ENOMEM ? file_failure::out_of_memory : file_failure::other;
    _close(fd);  // and with it the duplicate
    return {nullptr, failure};
  }
  CloseHandle(file.handle);
  file.handle = duplicate;
  write_as_console(stream, duplicate);
  return {stream, file_failure::none};
}

// Deleted once its last handle is closed.
void remove_if_still_ours(const char* /*name*/, const opened_file& file,
                          std::int64_t size) noexcept {
  LARGE_INTEGER now{};
  if (GetFileSizeEx(file.handle, &now) != 0 && now.QuadPart == size) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file.handle, FileDispositionInfo, &remove, sizeof remove);
  }
}

void close_file(const opened_file& file) noexcept { CloseHandle(file.handle); }

// No SIGPIPE: a write into a closed pipe already fails.
void ignore_broken_pipes() noexcept {}

}  // namespace talvek
