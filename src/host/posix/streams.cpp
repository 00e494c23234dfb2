// Host layer on POSIX, the standard streams.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "host_platform.h"
#include "talvek/host_config.h"
#include "talvek/host_errors.h"
#include "talvek/host_streams.h"

namespace talvek {

namespace {

void reserve_descriptor(int fd, int flags) noexcept {
  if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
    // Opened in the direction the stream is not used, so that it still
    // fails as the closed descriptor would.
    open("/dev/null", flags | O_CLOEXEC);
  }
}

// Waits until fd takes more bytes; false on an error of poll.
bool wait_writable(int fd) noexcept {
  for (;;) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = poll(&ready, 1, -1);
    if (polled >= 0 || errno != EINTR) {
      return polled > 0;
    }
  }
}

// Writes all of buf. A descriptor in non-blocking mode (a terminal or pipe
// shared with the shell, whose flag is not the program's to change) is
// waited on when it is full; EINTR is retried. Returns the bytes written,
// fewer than size on an error.
std::size_t write_waiting(int fd, const char* buf, std::size_t size) noexcept {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n =
        write(fd, std::next(buf, static_cast<std::ptrdiff_t>(written)), size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_writable(fd)) {
        break;
      }
    } else {
      break;
    }
  }
  return written;
}

// The descriptors of the output streams, handed to their write functions.
int stdout_fd = STDOUT_FILENO;
int stderr_fd = STDERR_FILENO;

#if TALVEK_HAVE_FOPENCOOKIE || TALVEK_HAVE_FUNOPEN
// Each standard stream is a write-only stream of its own on its descriptor
// that writes through write_waiting; the memory of the stream is all it
// can lack.
int close_descriptor(void* cookie) { return close(*static_cast<const int*>(cookie)); }

// What a stream's write function returns: all the bytes written, or -1.
// write_waiting stops short only on a failure, and a short count is no
// failure to every C library: musl drops the rest of its buffer silently.
ssize_t written_or_failed(std::size_t written, std::size_t size) noexcept {
  return written == size ? static_cast<ssize_t>(written) : -1;
}

#if TALVEK_HAVE_FOPENCOOKIE
ssize_t cookie_write(void* cookie, const char* buf, std::size_t size) {
  return written_or_failed(write_waiting(*static_cast<const int*>(cookie), buf, size), size);
}

std::FILE* open_waiting(int& fd) {
  const cookie_io_functions_t functions{nullptr, cookie_write, nullptr, close_descriptor};
  return fopencookie(&fd, "w", functions);
}
#else
int cookie_write(void* cookie, const char* buf, int size) {
  const auto length = static_cast<std::size_t>(size);
  return static_cast<int>(
      written_or_failed(write_waiting(*static_cast<const int*>(cookie), buf, length), length));
}

std::FILE* open_waiting(int& fd) {
  return funopen(&fd, nullptr, cookie_write, nullptr, close_descriptor);
}
#endif

std::FILE* waiting_stream(int& fd, std::FILE* /*standard*/) {
  std::FILE* stream = open_waiting(fd);
  if (stream == nullptr) {
    throw_out_of_memory();
  }
  return stream;
}

constexpr bool written_directly = false;

bool write_direct(std::FILE* /*stream*/, std::string_view /*text*/) noexcept { return false; }

bool direct_write_failed(const std::FILE* /*stream*/) noexcept { return false; }
#else
// Without such streams the C library's own are used, unbuffered, and
// put_text writes their text to the descriptor through write_waiting: a
// C stream would drop what a full non-blocking descriptor does not take.
// The C stream's error flag cannot be set from outside; a failed write is
// kept here.
bool stdout_failed = false;
bool stderr_failed = false;

std::FILE* waiting_stream(int& /*fd*/, std::FILE* standard) { return standard; }

constexpr bool written_directly = true;

bool* failure_of(const std::FILE* stream) noexcept {
  if (stream == output_stream()) {
    return &stdout_failed;
  }
  return stream == error_stream() ? &stderr_failed : nullptr;
}

// True when stream is a standard one and the text was written here.
bool write_direct(std::FILE* stream, std::string_view text) noexcept {
  bool* failed = failure_of(stream);
  if (failed == nullptr) {
    return false;
  }
  if (write_waiting(fileno(stream), text.data(), text.size()) < text.size()) {
    *failed = true;
  }
  return true;
}

bool direct_write_failed(const std::FILE* stream) noexcept {
  const bool* failed = failure_of(stream);
  return failed != nullptr && *failed;
}
#endif

}  // namespace

standard_streams open_standard_streams() {
  reserve_descriptor(STDIN_FILENO, O_WRONLY);
  reserve_descriptor(STDOUT_FILENO, O_RDONLY);
  reserve_descriptor(STDERR_FILENO, O_RDONLY);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is then a write error, reported
  const standard_streams streams{waiting_stream(stdout_fd, stdout),
                                 waiting_stream(stderr_fd, stderr),
                                 written_directly || isatty(STDOUT_FILENO) != 0};
  return streams;
}

void put_text(std::FILE* stream, std::string_view text) {
  if (!write_direct(stream, text)) {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
}

bool close_stream(std::FILE* stream) {
  const bool written = std::ferror(stream) == 0 && !direct_write_failed(stream);
  return std::fclose(stream) == 0 && written;
}

}  // namespace talvek
