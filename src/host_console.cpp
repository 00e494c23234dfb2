// Host layer, console: the standard streams and the key wait of the screen
// pause.
//
// The key wait never leaves the terminal changed:
// - It keeps the mode it found (own_mode, the mode it gives back) and the
//   mode it set, as tcgetattr returned it right after setting (wait_mode).
//   It puts the terminal back only if the terminal is still in wait_mode:
//   a mode set meanwhile by another program on the same terminal (a pager
//   reading the same keyboard) is left as that program set it. If a later
//   wait finds the terminal back in the mode of the wait that left it so
//   (a pager that took that mode for the one to restore), it puts back the
//   mode which that wait found.
// - Every signal whose action is the default and whose default ends the
//   process gets a handler for the time of the wait. The handler gives the
//   terminal back (on the same condition), sets the default action again and
//   raises the signal, so that the program ends by it.
// - Ctrl-Z gives the terminal back before the program stops. After any stop
//   (SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU), the wait takes its mode again
//   only if the terminal is in the mode that the wait will give back.
//   SIGTTOU keeps its default: a wait in the background stops instead of
//   taking the terminal.
// - A terminal in non-blocking mode is waited on with poll; EAGAIN is not
//   the end of input.
#include "talvek/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "talvek/host_errors.h"

namespace talvek {

namespace {

// A key that sends several bytes sends them together; this is how long the
// wait listens for the rest of one.
constexpr int key_rest_ms = 50;

// The modes of a wait in progress, shared with the signal handlers. The
// main path changes them only with the handlers' signals blocked.
termios own_mode{};     // as the wait found it: the mode it gives back
termios wanted_mode{};  // what the wait asks for
termios wait_mode{};    // what tcgetattr returned right after asking
volatile std::sig_atomic_t wait_active = 0;

// The first wait that ended with the terminal in another program's mode:
// its mode and the mode it found. A pager started while that wait had the
// terminal takes the wait's mode as the one to put back when it quits; a
// later wait that finds the terminal in it puts back the mode the first
// wait found.
termios left_wait_mode{};
termios left_own_mode{};
volatile std::sig_atomic_t left_to_another = 0;

// The signals whose default action ends the process. SIGXFSZ is among them
// although a run ignores it: a signal that is not at its default is left
// alone.
constexpr std::array<int, 22> ending_signals{
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The actions that the wait replaced, by signal number.
std::array<struct sigaction, NSIG> previous_actions{};
std::array<bool, NSIG> replaced{};

bool same_mode(const termios& a, const termios& b) noexcept {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool terminal_in(const termios& mode) noexcept {
  termios now{};
  return tcgetattr(STDIN_FILENO, &now) == 0 && same_mode(now, mode);
}

// Sets the wait's mode and reads it back. False if it could not be set.
bool set_wait_mode() noexcept {
  if (tcsetattr(STDIN_FILENO, TCSANOW, &wanted_mode) != 0) {
    return false;
  }
  if (tcgetattr(STDIN_FILENO, &wait_mode) != 0) {
    wait_mode = wanted_mode;
  }
  return true;
}

// Gives the terminal back if it is still in the wait's mode, or again in
// the mode of the wait that left it to another program. False if it is in
// neither.
bool give_back() noexcept {
  if (wait_active == 0) {
    return true;
  }
  if (terminal_in(wait_mode)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &own_mode);
    return true;
  }
  if (left_to_another != 0 && terminal_in(left_wait_mode)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &left_own_mode);
    left_to_another = 0;
    return true;
  }
  return false;
}

// Takes the wait's mode again if the terminal is in the mode that the wait
// will give back.
void take_again() noexcept {
  if (wait_active != 0 && terminal_in(own_mode)) {
    set_wait_mode();
  }
}

// Every signal but SIGTTOU and SIGTTIN, so that a wait in the background
// still stops where it touches the terminal.
sigset_t all_but_terminal_stops() noexcept {
  sigset_t set{};
  sigfillset(&set);
  sigdelset(&set, SIGTTOU);
  sigdelset(&set, SIGTTIN);
  return set;
}

// No SA_RESTART: the wait's calls retry EINTR themselves, and a read that
// the kernel restarted would keep a signal that a sanitizer runtime holds
// back until the call returns from ever being handled.
void set_action(int sig, void (*handler)(int)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = all_but_terminal_stops();
  sigaction(sig, &action, nullptr);
}

void unblock(int sig) noexcept {
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Gives the terminal back, then ends the program by the same signal, so
// that the parent sees the usual status.
extern "C" void on_ending_signal(int sig) {
  give_back();
  set_action(sig, SIG_DFL);
  unblock(sig);
  raise(sig);  // delivered before raise returns
}

// Ctrl-Z: give the shell its terminal back, stop, and take the wait's
// mode again once continued.
extern "C" void on_stop_signal(int /*sig*/) {
  const int saved_errno = errno;
  give_back();
  set_action(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  // cppcheck-suppress unreachableCode ; raise(SIGTSTP) returns once continued
  set_action(SIGTSTP, on_stop_signal);
  take_again();
  errno = saved_errno;
}

// Continued after a stop that the program could not see (SIGSTOP, or a
// SIGTTIN or SIGTTOU at its default).
extern "C" void on_continue_signal(int /*sig*/) {
  const int saved_errno = errno;
  take_again();
  errno = saved_errno;
}

// Replaces a signal's action by handler if it is the default one: a signal
// ignored by the parent stays ignored, and a handler stays in place.
void replace_default(int sig, void (*handler)(int)) noexcept {
  auto& previous = previous_actions.at(static_cast<std::size_t>(sig));
  if (sigaction(sig, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
      previous.sa_handler != SIG_DFL) {
    return;
  }
  set_action(sig, handler);
  replaced.at(static_cast<std::size_t>(sig)) = true;
}

void install_handlers() noexcept {
  for (const int sig : ending_signals) {
    replace_default(sig, on_ending_signal);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    replace_default(sig, on_ending_signal);
  }
  replace_default(SIGTSTP, on_stop_signal);
  replace_default(SIGCONT, on_continue_signal);
}

void restore_handlers() noexcept {
  for (std::size_t sig = 1; sig < replaced.size(); ++sig) {
    if (replaced.at(sig)) {
      sigaction(static_cast<int>(sig), &previous_actions.at(sig), nullptr);
      replaced.at(sig) = false;
    }
  }
}

// Blocks the handlers' signals for its lifetime, so that a handler never
// sees a mode half set.
class handlers_held {
 public:
  handlers_held() noexcept {
    const sigset_t held = all_but_terminal_stops();
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~handlers_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  handlers_held(const handlers_held&) = delete;
  handlers_held& operator=(const handlers_held&) = delete;
  handlers_held(handlers_held&&) = delete;
  handlers_held& operator=(handlers_held&&) = delete;

 private:
  sigset_t before_{};
};

// Waits until fd is ready for events; false on an error of poll.
bool wait_ready(int fd, short events, int timeout_ms) noexcept {
  for (;;) {
    pollfd ready{fd, events, 0};
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled >= 0 || errno != EINTR) {
      return polled > 0;
    }
  }
}

// One byte from standard input; -1 at end of input, on an error, or when
// none comes within timeout_ms (a negative timeout waits for ever). A
// descriptor in non-blocking mode is waited on, not taken as ended.
int read_byte(int timeout_ms) noexcept {
  for (;;) {
    if (timeout_ms >= 0 && !wait_ready(STDIN_FILENO, POLLIN, timeout_ms)) {
      return -1;
    }
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      return byte;
    }
    if (n == 0) {
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (timeout_ms < 0 && !wait_ready(STDIN_FILENO, POLLIN, -1)) {
        return -1;
      }
    } else if (errno != EINTR) {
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

// The descriptors of the output streams, handed to their write functions.
int stdout_fd = STDOUT_FILENO;
int stderr_fd = STDERR_FILENO;

// Writes all of buf. A descriptor in non-blocking mode (a terminal or pipe
// shared with the shell, whose flag is not the program's to change) is
// waited on when it is full; EINTR is retried. Returns the bytes written,
// fewer than size on an error.
ssize_t write_waiting(void* cookie, const char* buf, std::size_t size) {
  const int fd = *static_cast<const int*>(cookie);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n =
        write(fd, std::next(buf, static_cast<std::ptrdiff_t>(written)), size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, -1)) {
        break;
      }
    } else {
      break;
    }
  }
  return static_cast<ssize_t>(written);
}

int close_descriptor(void* cookie) { return close(*static_cast<const int*>(cookie)); }

// A write-only stream on fd that writes through write_waiting.
std::FILE* waiting_stream(int& fd) {
  const cookie_io_functions_t functions{nullptr, write_waiting, nullptr, close_descriptor};
  std::FILE* stream = fopencookie(&fd, "w", functions);
  if (stream == nullptr) {
    throw_out_of_memory();  // the memory of the stream is all it can lack
  }
  return stream;
}

// Standard output's buffer where it is buffered: the program's own, so that
// no write to it needs an allocation, those of the out-of-memory end
// included.
std::array<char, std::size_t{1} << 16U> stdout_buffer{};

}  // namespace

void wait_for_key(const char* prompt) {
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &own_mode) != 0) {
    show(prompt);
    read_byte(-1);
    return;
  }
  wanted_mode = own_mode;
  wanted_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  wanted_mode.c_cc[VMIN] = 1;
  wanted_mode.c_cc[VTIME] = 0;
  install_handlers();
  {
    // The mode changes before the prompt shows, so a key typed at once is
    // not echoed; TCSANOW keeps keys typed ahead.
    const handlers_held held;
    wait_active = set_wait_mode() ? 1 : 0;
  }
  show(prompt);
  read_key_press();
  {
    const handlers_held held;
    if (!give_back() && left_to_another == 0) {
      left_wait_mode = wait_mode;
      left_own_mode = own_mode;
      left_to_another = 1;
    }
    wait_active = 0;
  }
  restore_handlers();
}

void prepare_standard_streams() {
  reserve_descriptor(STDIN_FILENO, O_WRONLY);
  reserve_descriptor(STDOUT_FILENO, O_RDONLY);
  reserve_descriptor(STDERR_FILENO, O_RDONLY);
  stdout = waiting_stream(stdout_fd);
  stderr = waiting_stream(stderr_fd);
  if (isatty(STDOUT_FILENO) != 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, stdout_buffer.data(), _IOFBF, stdout_buffer.size());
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
