// Host layer on POSIX, the standard streams.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <iterator>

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

// The descriptors of the output streams, handed to their write functions.
int stdout_fd = STDOUT_FILENO;
int stderr_fd = STDERR_FILENO;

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
ssize_t write_waiting(int fd, const char* buf, std::size_t size) noexcept {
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
  return static_cast<ssize_t>(written);
}

int close_descriptor(void* cookie) { return close(*static_cast<const int*>(cookie)); }

// A write-only stream on fd that writes through write_waiting (glibc's
// fopencookie, the BSDs' and macOS's funopen); the memory of the stream is
// all it can lack. Elsewhere, the stream it would replace.
#if defined(__GLIBC__)
ssize_t cookie_write(void* cookie, const char* buf, std::size_t size) {
  return write_waiting(*static_cast<const int*>(cookie), buf, size);
}

std::FILE* waiting_stream(int& fd, std::FILE* /*fallback*/) {
  const cookie_io_functions_t functions{nullptr, cookie_write, nullptr, close_descriptor};
  std::FILE* stream = fopencookie(&fd, "w", functions);
  if (stream == nullptr) {
    throw_out_of_memory();
  }
  return stream;
}
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
int cookie_write(void* cookie, const char* buf, int size) {
  return static_cast<int>(
      write_waiting(*static_cast<const int*>(cookie), buf, static_cast<std::size_t>(size)));
}

std::FILE* waiting_stream(int& fd, std::FILE* /*fallback*/) {
  std::FILE* stream = funopen(&fd, nullptr, cookie_write, nullptr, close_descriptor);
  if (stream == nullptr) {
    throw_out_of_memory();
  }
  return stream;
}
#else
std::FILE* waiting_stream(int& /*fd*/, std::FILE* fallback) { return fallback; }
#endif

// Standard output's buffer where it is buffered: the program's own, so that
// no write to it needs an allocation, those of the out-of-memory end
// included.
std::array<char, std::size_t{1} << 16U> stdout_buffer{};

}  // namespace

void prepare_standard_streams() {
  reserve_descriptor(STDIN_FILENO, O_WRONLY);
  reserve_descriptor(STDOUT_FILENO, O_RDONLY);
  reserve_descriptor(STDERR_FILENO, O_RDONLY);
  stdout = waiting_stream(stdout_fd, stdout);
  stderr = waiting_stream(stderr_fd, stderr);
  if (isatty(STDOUT_FILENO) != 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, stdout_buffer.data(), _IOFBF, stdout_buffer.size());
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is then a write error, reported
}

void put_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void write_error(const char* message) {
  std::fflush(stdout);
  put_text(stderr, message);
}

bool close_stream(std::FILE* stream) {
  const bool written = std::ferror(stream) == 0;
  return std::fclose(stream) == 0 && written;
}

}  // namespace talvek
