// Host layer, header files: the first bytes of each found file, read
// without ever blocking and only from a regular file.
#include "talvek/host_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace talvek {

namespace {

before_open_hook before_open = nullptr;

void read_start(int fd, unsigned char* buf, std::size_t len) noexcept {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, buf + got, len - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void set_before_open_hook(before_open_hook hook) noexcept { before_open = hook; }

int read_file_start(const std::string& name, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize) {
  if (before_open != nullptr) {
    before_open(name);
  }
  struct stat st {};
  // Non-blocking: whatever has taken the name since the search (a FIFO, a
  // device) must not stop the run.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (stat(name.c_str(), &st) != 0) {
      return read_gone;
    }
    filesize = st.st_size;
    return read_cannot_open;
  }
  int result = read_cannot_open;
  if (fstat(fd, &st) == 0) {
    filesize = st.st_size;
    if (S_ISREG(st.st_mode)) {
      read_start(fd, buf, len);
      result = read_done;
    }
  }
  close(fd);
  return result;
}

}  // namespace talvek
