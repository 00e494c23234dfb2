// Host layer on Windows, header files: the primitives of their reads.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "host_platform.h"
#include "wide.h"
#include "win32.h"

namespace talvek {

// NTFS gives file numbers in the order of its file records, not of the
// files' data: the caches are not warmed in that order.
bool cache_warm_up_built() noexcept { return false; }
bool file_numbers_follow_the_disk() noexcept { return false; }
bool name_in_the_caches(const found_name& /*file*/) noexcept { return true; }
void warm_file(const found_name& /*file*/) noexcept {}

// By the full path, so that a file named like a device (NUL.PCX, con.gif)
// is opened as that file.
read_handle open_header_file(const found_name& file) noexcept {
  if (!names_an_entry_here(file.wide)) {
    return {no_file_handle, file_failure::other};
  }
  try {
    const std::wstring path = path_in_current_directory(file.wide);
    const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      return {no_file_handle, failure_of(GetLastError())};
    }
    return {opened};
  } catch (const std::bad_alloc&) {
    return {no_file_handle, file_failure::out_of_memory};
  }
}

// Only a disk file is read. What opens as a pipe or a character device is
// no file: it has taken the name since the search, or it is what Wine
// shows of a Unix FIFO or device, a plain directory entry that the search
// cannot tell from a file.
header_look look_at_open_file(file_handle file) noexcept {
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
    return {header_file_kind::not_a_file};
  }
  if (type != FILE_TYPE_DISK) {
    return {header_file_kind::unknown};
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) == 0) {
    return {is_out_of_memory(GetLastError()) ? header_file_kind::out_of_memory
                                             : header_file_kind::unknown};
  }
  return {header_file_kind::regular, size.QuadPart};
}

// A directory fails to open without backup semantics.
header_look look_at_name(const found_name& file) noexcept {
  if (!names_an_entry_here(file.wide)) {
    return {header_file_kind::unknown};
  }
  try {
    const std::wstring path = path_in_current_directory(file.wide);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) {
      return {header_file_kind::unknown};
    }
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return {header_file_kind::not_a_file};
    }
    return {header_file_kind::regular, size_of(data.nFileSizeHigh, data.nFileSizeLow)};
  } catch (const std::bad_alloc&) {
    return {header_file_kind::out_of_memory};
  }
}

// At the offset given, whatever the handle's own position: the report's
// reading handle shares it with no one, a header's is read from its start.
part_read read_at(file_handle file, std::int64_t offset, std::span<std::byte> out) noexcept {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & MAXDWORD);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size(), MAXDWORD));
  if (ReadFile(file, out.data(), want, &n, &at) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) {
      return {0};
    }
    return {0, is_out_of_memory(error) ? file_failure::out_of_memory : file_failure::other};
  }
  return {n};
}

}  // namespace talvek
