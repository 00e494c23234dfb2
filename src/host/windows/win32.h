// Host layer on Windows, what its files share: the errors that end the
// run rather than a single file's read, and handles that close themselves.
#ifndef TALVEK_HOST_WINDOWS_WIN32_H
#define TALVEK_HOST_WINDOWS_WIN32_H

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "host_platform.h"
#include "talvek/host_errors.h"

namespace talvek {

// Others may read, write, rename or delete a file while the program has it
// open: the run only looks at a picture or writes its report, and neither
// may refuse a file that a paint program or an editor holds open, nor stop
// the user's own work on it until the run ends.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file size as the system gives it, in two halves.
constexpr std::int64_t size_of(DWORD high, DWORD low) noexcept {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32U) | low);
}

constexpr bool is_out_of_memory(DWORD error) noexcept {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

// The system running out of memory is the run's out-of-memory end, the
// same as a failed allocation.
inline void throw_if_system_out_of_memory(DWORD error) {
  if (is_out_of_memory(error)) {
    throw_out_of_memory();
  }
}

// How a call on a file failed, told by the system's error.
file_failure failure_of(DWORD error) noexcept;

// Makes the report's stream, where its handle is a console (CON,
// CONOUT$), write as the screen is written: the run's UTF-8 as the
// console's wide characters, each line ended in CR LF.
void write_as_console(std::FILE* stream, HANDLE console) noexcept;

// A handle closed on every path, the out-of-memory end included.
class handle_holder {
 public:
  explicit handle_holder(HANDLE handle) noexcept : handle_(handle) {}
  ~handle_holder() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }
  handle_holder(const handle_holder&) = delete;
  handle_holder& operator=(const handle_holder&) = delete;
  handle_holder(handle_holder&&) = delete;
  handle_holder& operator=(handle_holder&&) = delete;

  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const noexcept { return handle_; }
  // Gives the handle up to a new owner.
  HANDLE release() noexcept {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

}  // namespace talvek

#endif
