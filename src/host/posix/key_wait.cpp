// Host layer on POSIX, the key wait of the screen pause.
//
// The key wait shares the terminal with the shell and with any program
// reading the listing, and never leaves it changed:
// - With standard output a pipe or a socket, the program reading it (a
//   pager) may be saving or setting the terminal's mode right then. The
//   wait leaves the mode alone and reads once, in whatever mode the
//   terminal is in (a pager's: one key; the usual one: a line). It also
//   watches standard output and ends when the reader has gone: the next
//   write then ends the run by SIGPIPE.
// - Otherwise it sets its own mode (one key, no echo), only as the
//   terminal's foreground job, and after the first time only from the mode
//   it gives back (users_mode, as the first time found it).
// - In the background it does not read: a read there would stop the
//   program (SIGTTIN), and a stopped program does not end on SIGTERM until
//   continued. It looks again when continued and every
//   background_look_ms, and takes the terminal once in the foreground.
// - It puts the terminal back only if the terminal is still in the mode it
//   set, as tcgetattr returned it right after setting (wait_mode): a mode
//   set meanwhile by another program is left as that program set it. If a
//   later wait finds the terminal back in the mode of the wait that left it
//   so (a pager that took that mode for the one to restore), it puts back
//   the mode which that wait found.
// - While the terminal is in the wait's mode, and only then, every signal
//   whose action is the default and whose default ends the process has a
//   handler that gives the terminal back and ends the program by the same
//   signal. Ctrl-Z gives the terminal back and stops with every action as
//   the wait found it, so that such a signal ends the stopped program once
//   it is continued.
// - No signal is held across a call that can stop the program. The
//   handlers are in place before the mode is set, and one that comes while
//   it is set gives back whatever was set.
// - A terminal in non-blocking mode is waited on with poll; EAGAIN is not
//   the end of input.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <span>

#include "talvek/host_config.h"
#include "talvek/host_key_wait.h"
#include "talvek/host_streams.h"
#include "talvek/host_text.h"

namespace talvek {

namespace {

// A key that sends several bytes sends them together; this is how long the
// wait listens for the rest of one.
constexpr int key_rest_ms = 50;

// The most that one read returns from a terminal in its usual mode: a line.
constexpr std::size_t line_bytes = 4096;

// The modes of a wait in progress, shared with the signal handlers: the
// user's (the terminal's as the first wait found it, which every wait gives
// back) and the wait's own, as asked and as the terminal took it.
termios users_mode{};                 // the user's: the mode the wait gives back
termios wait_mode_asked{};            // the wait's, as it asks for it
termios wait_mode{};                  // the wait's, as tcgetattr returned it right after asking
volatile std::sig_atomic_t took = 0;  // wait_mode holds the mode this wait set

// Where the terminal stands for the wait. Setting: the mode is being set,
// and any mode but users_mode is the wait's. Held: the terminal was in
// wait_mode when last looked at, the handlers in place.
enum : std::sig_atomic_t { mode_free, mode_setting, mode_held };
volatile std::sig_atomic_t phase = mode_free;

// The main path is changing the phase; a Ctrl-Z meanwhile is noted and
// carried out after it.
volatile std::sig_atomic_t changing = 0;
volatile std::sig_atomic_t stop_noted = 0;

// The first wait that ended with the terminal in another program's mode:
// that wait's mode and the user's mode that it found. A pager started
// while that wait had the terminal takes the wait's mode as the one to put
// back when it quits; a later wait that finds the terminal in it puts back
// the user's mode that the first wait found.
termios left_wait_mode{};
termios left_users_mode{};
volatile std::sig_atomic_t left_to_another = 0;

// Where SIGINFO is a signal of its own (the BSDs, macOS), SIGIO and SIGPWR
// are discarded by default; on Linux, which has no SIGINFO or gives SIGPWR
// that name too, SIGPOLL (SIGIO) and SIGPWR end the process.
#if !defined(SIGINFO) || (defined(SIGPWR) && SIGINFO == SIGPWR)
#ifdef SIGPOLL
#define TALVEK_SIGPOLL_ENDS 1
#endif
#ifdef SIGPWR
#define TALVEK_SIGPWR_ENDS 1
#endif
#endif

// The signals whose default action ends the process: POSIX's, and those
// of Linux, macOS and the BSDs where the system has them. SIGXFSZ is among
// them although a run ignores it: a signal that is not at its default is
// left alone.
constexpr std::array ending_signals{
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef TALVEK_SIGPOLL_ENDS
    SIGPOLL,
#endif
#ifdef TALVEK_SIGPWR_ENDS
    SIGPWR,
#endif
};

// A signal that the wait may take over, and the action it replaced.
struct taken_signal {
  int number = 0;
  struct sigaction previous {};
  bool replaced = false;
};

// Room for the real-time signals, wherever their numbers lie (FreeBSD's
// run from 65 to 126); any beyond it are left as they are.
constexpr std::size_t most_realtime_signals = 128;

// The signals handled while the terminal is in the wait's mode: the ending
// ones, the real-time ones, then Ctrl-Z. Listed once, at the first wait.
std::array<taken_signal, ending_signals.size() + most_realtime_signals + 1> held_list{};
std::size_t held_count = 0;

// SIGCONT, whose handler is in place for the whole of a wait.
taken_signal continue_signal{SIGCONT};

void list_held_signals() noexcept {
  if (held_count != 0) {
    return;
  }
  const auto add = [](int sig) { held_list.at(held_count++).number = sig; };
  for (const int sig : ending_signals) {
    add(sig);
  }
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && held_count < held_list.size() - 1; ++sig) {
    add(sig);
  }
#endif
  add(SIGTSTP);
}

bool same_mode(const termios& a, const termios& b) noexcept {
#if TALVEK_HAVE_TERMIOS_C_LINE
  const bool same_line = a.c_line == b.c_line;  // the line discipline, Linux's own field
#else
  const bool same_line = true;
#endif
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && same_line &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool terminal_in(const termios& mode) noexcept {
  termios now{};
  return tcgetattr(STDIN_FILENO, &now) == 0 && same_mode(now, mode);
}

bool in_foreground() noexcept { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Sets the terminal's mode as its foreground job only: elsewhere the change
// would stop the program (SIGTTOU) or, with SIGTTOU ignored, change the
// mode under the job that has the terminal.
void set_mode(const termios& mode) noexcept {
  if (in_foreground()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
}

// Gives the terminal back if it is in the wait's mode, or again in the
// mode of the wait that left it to another program. False if it is in
// neither.
bool give_back() noexcept {
  if (phase == mode_setting) {
    if (!terminal_in(users_mode)) {
      set_mode(users_mode);
    }
    return true;
  }
  if (took != 0 && terminal_in(wait_mode)) {
    set_mode(users_mode);
    return true;
  }
  if (left_to_another != 0 && terminal_in(left_wait_mode)) {
    set_mode(left_users_mode);
    left_to_another = 0;
    return true;
  }
  return false;
}

// No signal is blocked in a handler, so that none is held while a handler
// stops the program or sets the terminal's mode. No SA_RESTART: the wait's
// calls retry EINTR themselves, and a read that the kernel restarted would
// not come back to look at the terminal after a stop.
void set_action(int sig, void (*handler)(int)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void unblock(int sig) noexcept {
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Replaces a signal's action by handler if it is the default one: a signal
// ignored by the parent stays ignored, and a handler stays in place.
void replace_default(taken_signal& taken, void (*handler)(int)) noexcept {
  if (sigaction(taken.number, nullptr, &taken.previous) != 0 ||
      (taken.previous.sa_flags & static_cast<int>(SA_SIGINFO)) != 0 ||
      taken.previous.sa_handler != SIG_DFL) {
    return;
  }
  set_action(taken.number, handler);
  taken.replaced = true;
}

void restore(taken_signal& taken) noexcept {
  if (taken.replaced) {
    sigaction(taken.number, &taken.previous, nullptr);
    taken.replaced = false;
  }
}

// The signals handled while the terminal is in the wait's mode.
std::span<taken_signal> held_signals() noexcept { return {held_list.data(), held_count}; }

extern "C" void on_ending_signal(int sig);
extern "C" void on_stop_signal(int sig);

void install_held_handlers() noexcept {
  for (taken_signal& taken : held_signals()) {
    replace_default(taken, taken.number == SIGTSTP ? on_stop_signal : on_ending_signal);
  }
}

void restore_held_handlers() noexcept {
  for (taken_signal& taken : held_signals()) {
    restore(taken);
  }
}

// Blocks the held handlers' signals for its lifetime, around calls that
// cannot stop the program.
class held_signals_blocked {
 public:
  held_signals_blocked() noexcept {
    sigset_t mask{};
    sigemptyset(&mask);
    for (const taken_signal& taken : held_signals()) {
      sigaddset(&mask, taken.number);
    }
    sigprocmask(SIG_BLOCK, &mask, &before_);
  }
  ~held_signals_blocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  held_signals_blocked(const held_signals_blocked&) = delete;
  held_signals_blocked& operator=(const held_signals_blocked&) = delete;
  held_signals_blocked(held_signals_blocked&&) = delete;
  held_signals_blocked& operator=(held_signals_blocked&&) = delete;

 private:
  sigset_t before_{};
};

// Ctrl-Z: gives the shell its terminal back and stops with every action
// at what the wait found; continued, the wait takes the terminal again
// where it reads next.
void stop_here() noexcept {
  if (phase == mode_held) {
    give_back();
  }
  phase = mode_free;
  restore_held_handlers();
  unblock(SIGTSTP);
  raise(SIGTSTP);
}

// Gives the terminal back, then ends the program by the same signal, so
// that the parent sees the usual status.
extern "C" void on_ending_signal(int sig) {
  if (phase != mode_free) {
    give_back();
  }
  set_action(sig, SIG_DFL);
  unblock(sig);
  raise(sig);  // delivered before raise returns
}

// Ctrl-Z, carried out at once or, while the main path changes the phase,
// after it.
extern "C" void on_stop_signal(int /*sig*/) {
  const int saved_errno = errno;
  if (changing != 0) {
    stop_noted = 1;
  } else {
    stop_here();
  }
  errno = saved_errno;
}

// Its work is to interrupt the wait's read, so that the wait looks at the
// terminal again after a stop.
extern "C" void on_continue_signal(int /*sig*/) {}

termios wait_mode_from(const termios& mode) noexcept {
  termios wanted = mode;
  wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;
  return wanted;
}

// Sets the wait's mode, the handlers in place first, so that a signal while
// it is set gives it back. TCSANOW keeps keys typed ahead.
void take() noexcept {
  if (took == 0) {
    if (tcgetattr(STDIN_FILENO, &users_mode) != 0) {
      return;
    }
    wait_mode_asked = wait_mode_from(users_mode);
  } else if (!terminal_in(users_mode)) {
    return;
  }
  install_held_handlers();
  phase = mode_setting;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &wait_mode_asked) != 0) {
    phase = mode_free;
    restore_held_handlers();
    return;
  }
  if (tcgetattr(STDIN_FILENO, &wait_mode) != 0) {
    wait_mode = wait_mode_asked;
  }
  took = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  phase = mode_held;
}

// Ends a change of the phase, carrying out a Ctrl-Z noted during it.
void end_change() noexcept {
  changing = 0;
  if (stop_noted != 0) {
    stop_noted = 0;
    stop_here();
  }
}

// Brings the wait in line with the terminal, which a stop, the shell or
// another program may have changed: the wait holds the terminal only as
// its foreground job and in the wait's mode, and takes it where it may.
void settle() noexcept {
  changing = 1;
  const bool foreground = in_foreground();
  const bool in_wait_mode = took != 0 && terminal_in(wait_mode);
  if (phase == mode_held && !(foreground && in_wait_mode)) {
    phase = mode_free;
    restore_held_handlers();
  }
  if (phase == mode_free && foreground && in_wait_mode) {
    const held_signals_blocked blocked;
    install_held_handlers();
    phase = mode_held;
  } else if (phase == mode_free && foreground) {
    take();
  }
  end_change();
}

// After the key: gives the terminal back, or notes that it was left in
// another program's mode.
void finish() noexcept {
  changing = 1;
  if (took != 0 && !give_back() && left_to_another == 0 && !terminal_in(users_mode)) {
    left_wait_mode = wait_mode;
    left_users_mode = users_mode;
    left_to_another = 1;
  }
  phase = mode_free;
  took = 0;
  restore_held_handlers();
  end_change();
}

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

// A background job of its terminal. A terminal that is not the program's
// controlling one has no jobs.
bool in_background() noexcept {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground > 0 && foreground != getpgrp();
}

// How often a wait in the background looks whether it is in the
// foreground: bash's fg sends SIGCONT only to a stopped job, and a wait in
// the background is not stopped.
constexpr int background_look_ms = 100;

// Waits in the background without reading: true when the terminal has hung
// up, false when it is time to look again.
bool hung_up_in_background() noexcept {
  pollfd input{STDIN_FILENO, 0, 0};
  return poll(&input, 1, background_look_ms) > 0;
}

// One byte from the terminal, the wait settled before each read; -1 at end
// of input, on an error, or when none comes within timeout_ms (a negative
// timeout waits for ever; in the background, the rest of a key is not
// waited for). A descriptor in non-blocking mode is waited on, not taken
// as ended.
int read_byte(int timeout_ms) noexcept {
  bool poll_first = timeout_ms >= 0;
  for (;;) {
    settle();
    if (in_background()) {
      if (timeout_ms >= 0) {
        return -1;
      }
      if (!hung_up_in_background()) {
        continue;
      }
    } else if (poll_first) {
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
    if (n == 0) {
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      poll_first = true;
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
  if (first < 0) {
    return;
  }
  const std::size_t length = utf8_length(static_cast<unsigned char>(first));
  for (std::size_t i = 1; i < length && read_byte(key_rest_ms) >= 0; ++i) {
  }
}

// Standard output read by another program: a pipe or a socket.
bool output_to_a_reader() noexcept {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// True when the reader of standard output has gone: a pipe without one
// reports POLLERR, a socket whose peer closed POLLHUP, whatever the events
// asked.
bool reader_gone(const pollfd& output) noexcept {
  return (output.revents & (POLLERR | POLLHUP)) != 0;
}

// Waits for input and reads it once, at most size bytes; from a terminal,
// only in the foreground. With watch_output, the wait also ends when
// standard output's reader has gone.
void read_once(std::size_t size, bool terminal, bool watch_output) noexcept {
  std::array<char, line_bytes> buf{};
  for (;;) {
    const bool background = terminal && in_background();
    if (watch_output || background) {
      std::array<pollfd, 2> ready{{{STDIN_FILENO, background ? short{0} : short{POLLIN}, 0},
                                   {watch_output ? STDOUT_FILENO : -1, 0, 0}}};
      const int polled = poll(ready.data(), ready.size(), background ? background_look_ms : -1);
      if (polled < 0 && errno == EINTR) {
        continue;
      }
      if (polled > 0 && reader_gone(ready[1])) {
        return;
      }
      if (background && ready[0].revents == 0) {
        continue;
      }
      watch_output = watch_output && polled > 0;  // poll failed: wait by read alone
    }
    const ssize_t n = read(STDIN_FILENO, buf.data(), std::min(size, buf.size()));
    if (n >= 0) {
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!watch_output && !wait_ready(STDIN_FILENO, POLLIN, -1)) {
        return;
      }
    } else if (errno != EINTR) {
      return;
    }
  }
}

void show(const char* prompt) {
  put_text(output_stream(), prompt);
  std::fflush(output_stream());
}

}  // namespace

void wait_for_key(const char* prompt) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  const bool to_reader = output_to_a_reader();
  if (!terminal) {
    show(prompt);
    read_once(1, false, to_reader);
    return;
  }
  list_held_signals();
  replace_default(continue_signal, on_continue_signal);
  if (to_reader) {
    show(prompt);
    read_once(line_bytes, true, true);
  } else {
    settle();  // before the prompt shows, so that a key typed at once is not echoed
    show(prompt);
    read_key_press();
    finish();
  }
  restore(continue_signal);
}

}  // namespace talvek
