// Host layer, header files on POSIX: the first bytes of each found file,
// read without ever blocking and only from a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host_platform.h"
#include "talvek/host_errors.h"
#include "talvek/host_read.h"

namespace talvek {

namespace {

// Closes the header file on every path, the out-of-memory end included.
class descriptor {
 public:
  explicit descriptor(int fd) noexcept : fd_(fd) {}
  ~descriptor() { close(fd_); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

 private:
  int fd_;
};

// Non-blocking: whatever has taken the name since the search (a FIFO, a
// device) must not stop the run.
int open_header_file(const char* name) noexcept {
  int fd = -1;
  do {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file that cannot be opened is still listed, with its size if the name
// can be looked at, unless something else has taken its name (a socket, a
// device that cannot be opened).
int open_failure(const char* name, int error, std::int64_t& filesize) {
  if (error == ENOENT) {
    return read_gone;
  }
  throw_if_out_of_memory(error);
  struct stat st {};
  if (stat(name, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return read_gone;
    }
    filesize = st.st_size;
  }
  return error == EMFILE || error == ENFILE ? read_no_descriptor : read_failed;
}

bool read_start(int fd, unsigned char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, buf + got, len - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      throw_if_out_of_memory(errno);
      return false;
    }
  }
  return true;
}

// An empty file is never read: kernel pseudo-files (/proc/kmsg) report a
// size of 0, and reading some of them consumes what they hold.
int read_open_file(int fd, unsigned char* buf, std::size_t len, std::int64_t& filesize) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    throw_if_out_of_memory(errno);
    return read_failed;
  }
  if (!S_ISREG(st.st_mode)) {
    return read_gone;
  }
  filesize = st.st_size;
  if (st.st_size == 0) {
    return read_done;
  }
  return read_start(fd, buf, len) ? read_done : read_failed;
}

}  // namespace

int read_file_start(const found_name& file, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize) {
  const char* const name = file.name.data();  // kept with a NUL after it
  about_to_open(file.name);
  const int fd = open_header_file(name);
  if (fd < 0) {
    return open_failure(name, errno, filesize);
  }
  const descriptor open_file(fd);
  return read_open_file(fd, buf, len, filesize);
}

}  // namespace talvek
