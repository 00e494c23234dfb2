// Host layer on POSIX, header files: the primitives of their reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "host_platform.h"

namespace talvek {

namespace {

header_look look_of(const struct stat& st) noexcept {
  if (!S_ISREG(st.st_mode)) {
    return {header_file_kind::not_a_file};
  }
  return {header_file_kind::regular, st.st_size};
}

}  // namespace

// Non-blocking: whatever has taken the name since the search (a FIFO, a
// device) must not stop the run.
read_handle open_header_file(const found_name& file) noexcept {
  const char* const name = file.name.data();  // kept with a NUL after it
  int fd = -1;
  do {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {no_file_handle, failure_of(errno)};
  }
  return {fd};
}

header_look look_at_open_file(file_handle file) noexcept {
  struct stat st {};
  if (fstat(file, &st) != 0) {
    return {errno == ENOMEM ? header_file_kind::out_of_memory : header_file_kind::unknown};
  }
  return look_of(st);
}

// Following links, as the search does.
header_look look_at_name(const found_name& file) noexcept {
  struct stat st {};
  if (stat(file.name.data(), &st) != 0) {
    return {header_file_kind::unknown};
  }
  return look_of(st);
}

part_read read_at(file_handle file, std::int64_t offset, std::span<std::byte> out) noexcept {
  for (;;) {
    const ssize_t n = pread(file, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      return {static_cast<std::size_t>(n)};
    }
    if (errno != EINTR) {
      return {0, errno == ENOMEM ? file_failure::out_of_memory : file_failure::other};
    }
  }
}

}  // namespace talvek
