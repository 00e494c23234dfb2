// Host layer, header files on Windows: the first bytes of each found file,
// read only from a disk file.
#include <windows.h>

#include <algorithm>

#include "host_platform.h"
#include "talvek/host_read.h"
#include "wide.h"
#include "win32.h"

namespace talvek {

namespace {

// A file that cannot be opened is still listed, with its size if the name
// can be looked at, unless something else has taken its name: a directory
// (which fails to open without backup semantics) or a device.
int open_failure(const std::wstring& path, DWORD error, std::int64_t& filesize) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return read_gone;
  }
  throw_if_system_out_of_memory(error);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0) {
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return read_gone;
    }
    filesize = size_of(data.nFileSizeHigh, data.nFileSizeLow);
  }
  return error == ERROR_TOO_MANY_OPEN_FILES ? read_no_descriptor : read_failed;
}

bool read_start(HANDLE file, unsigned char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(len - got, MAXDWORD));
    if (ReadFile(file, buf + got, want, &n, nullptr) == 0) {
      throw_if_system_out_of_memory(GetLastError());
      return false;
    }
    if (n == 0) {
      return true;
    }
    got += n;
  }
  return true;
}

// Only a disk file is read. What opens as a pipe or a character device is
// no file: it has taken the name since the search, or it is what Wine
// shows of a Unix FIFO or device, a plain directory entry that the search
// cannot tell from a file and Linux would not list. An empty file is never
// read, as on POSIX.
int read_open_file(HANDLE file, unsigned char* buf, std::size_t len, std::int64_t& filesize) {
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
    return read_gone;
  }
  if (type != FILE_TYPE_DISK) {
    return read_failed;
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) == 0) {
    throw_if_system_out_of_memory(GetLastError());
    return read_failed;
  }
  filesize = size.QuadPart;
  if (filesize == 0) {
    return read_done;
  }
  return read_start(file, buf, len) ? read_done : read_failed;
}

}  // namespace

// By the full path, so that a file named like a device (NUL.PCX, con.gif)
// is opened as that file.
int read_file_start(const found_name& file, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize) {
  about_to_open(file.name);
  if (!names_an_entry_here(file.wide)) {
    return read_failed;
  }
  const std::wstring path = path_in_current_directory(file.wide);
  const handle_holder opened(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.valid()) {
    return open_failure(path, GetLastError(), filesize);
  }
  return read_open_file(opened.get(), buf, len, filesize);
}

}  // namespace talvek
