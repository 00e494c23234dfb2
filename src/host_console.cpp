// Host layer, console: the standard streams and the key wait of the screen
// pause.
#include "talvek/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace talvek {

namespace {

// A key that sends several bytes sends them together; this is how long the
// wait listens for the rest of one.
constexpr int key_rest_ms = 50;

// The terminal's own settings and the wait's, kept while a wait runs so
// that the signal handlers can put the terminal back.
termios own_mode{};
termios wait_mode{};

constexpr std::array<int, 4> ending_signals{SIGINT, SIGHUP, SIGTERM, SIGQUIT};
std::array<struct sigaction, ending_signals.size()> previous_ending{};
struct sigaction previous_stop {};

void set_handler(int sig, void (*handler)(int)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Restores the terminal, then ends the program by the same signal, so that
// the parent sees the usual status.
extern "C" void on_ending_signal(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &own_mode);
  set_handler(sig, SIG_DFL);
  raise(sig);  // delivered as soon as the handler returns
}

// Ctrl-Z: give the shell its terminal back, stop, and take the wait's
// mode again once continued.
extern "C" void on_stop_signal(int /*sig*/) {
  const int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &own_mode);
  set_handler(SIGTSTP, SIG_DFL);
  sigset_t stop{};
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // cppcheck-suppress unreachableCode ; raise(SIGTSTP) returns once continued
  set_handler(SIGTSTP, on_stop_signal);
  tcsetattr(STDIN_FILENO, TCSANOW, &wait_mode);
  errno = saved_errno;
}

// Signals that the parent had ignored stay ignored.
void install_handler(int sig, void (*handler)(int), struct sigaction& previous) noexcept {
  sigaction(sig, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) {
    set_handler(sig, handler);
  }
}

void install_handlers() noexcept {
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    install_handler(ending_signals.at(i), on_ending_signal, previous_ending.at(i));
  }
  install_handler(SIGTSTP, on_stop_signal, previous_stop);
}

void restore_handlers() noexcept {
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    sigaction(ending_signals.at(i), &previous_ending.at(i), nullptr);
  }
  sigaction(SIGTSTP, &previous_stop, nullptr);
}

// One byte from standard input; -1 at end of input, on an error, or when
// none comes within timeout_ms (a negative timeout waits for ever).
int read_byte(int timeout_ms) noexcept {
  for (;;) {
    if (timeout_ms >= 0) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      const int polled = poll(&ready, 1, timeout_ms);
      if (polled < 0 && errno == EINTR) {
        continue;
      }
      if (polled <= 0) {
        return -1;
      }
    }
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      return byte;
    }
    if (n == 0 || errno != EINTR) {
      return -1;
    }
  }
}

// The rest of an escape sequence: CSI (ESC [ ... final), SS3 (ESC O x) or
// an Alt chord (ESC x).
void read_escape_rest() noexcept {
  const int second = read_byte(key_rest_ms);
  if (second == 'O') {
    read_byte(key_rest_ms);
  } else if (second == '[') {
    for (int i = 0; i < 32; ++i) {
      const int c = read_byte(key_rest_ms);
      if (c < 0 || (c >= 0x40 && c <= 0x7E)) {
        return;
      }
    }
  }
}

// Reads one key press from the terminal: one byte, an escape sequence, or
// one UTF-8 character.
void read_key_press() noexcept {
  const int first = read_byte(-1);
  if (first == 0x1B) {
    read_escape_rest();
    return;
  }
  int rest = 0;
  if (first >= 0xF0) {
    rest = 3;
  } else if (first >= 0xE0) {
    rest = 2;
  } else if (first >= 0xC0) {
    rest = 1;
  }
  for (int i = 0; i < rest && read_byte(key_rest_ms) >= 0; ++i) {
  }
}

void show(const char* prompt) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
}

void reserve_descriptor(int fd, int flags) noexcept {
  if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
    // Opened in the direction the stream is not used, so that it still
    // fails as the closed descriptor would.
    open("/dev/null", flags | O_CLOEXEC);
  }
}

}  // namespace

void wait_for_key(const char* prompt) {
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &own_mode) != 0) {
    show(prompt);
    read_byte(-1);
    return;
  }
  wait_mode = own_mode;
  wait_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  wait_mode.c_cc[VMIN] = 1;
  wait_mode.c_cc[VTIME] = 0;
  install_handlers();
  // The mode changes before the prompt shows, so a key typed at once is not
  // echoed; TCSANOW keeps keys typed ahead.
  tcsetattr(STDIN_FILENO, TCSANOW, &wait_mode);
  show(prompt);
  read_key_press();
  tcsetattr(STDIN_FILENO, TCSANOW, &own_mode);
  restore_handlers();
}

void prepare_standard_streams() {
  reserve_descriptor(STDIN_FILENO, O_WRONLY);
  reserve_descriptor(STDOUT_FILENO, O_RDONLY);
  reserve_descriptor(STDERR_FILENO, O_RDONLY);
  if (isatty(STDOUT_FILENO) != 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 16U);
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is then a write error, reported
}

void write_error(const char* message) {
  std::fflush(stdout);
  std::fputs(message, stderr);
}

bool close_stream(std::FILE* stream) {
  const bool written = std::ferror(stream) == 0;
  return std::fclose(stream) == 0 && written;
}

}  // namespace talvek
