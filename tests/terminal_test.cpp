// The key wait of the screen pause, on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace talvek_test {
namespace {

// Two modes are the same when every field is (never memcmp: the struct has
// padding and fields that tcgetattr does not fill).
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Where standard output goes: the terminal, or a program reading it.
enum class output_kind { terminal, pipe, socket };

void PrintTo(output_kind kind, std::ostream* out) {
  *out << (kind == output_kind::pipe     ? "pipe"
           : kind == output_kind::socket ? "socket"
                                         : "terminal");
}

// How talvek is started on its terminal.
struct terminal_setup {
  int files = lines_before_first_pause;  // one pause, after the last line
  bool nonblocking = false;              // the terminal's open file in non-blocking mode
  int ignored_signal = 0;                // a signal that the parent ignores
  output_kind output = output_kind::terminal;
  std::vector<std::string> wrapper;  // a command that runs talvek, as strace
  const char* program = TALVEK_BINARY;
};

// Files for two pauses, the second after the last line, and for three.
constexpr int two_screens = lines_before_first_pause + lines_between_pauses;
constexpr int three_screens = two_screens + lines_between_pauses;

terminal_setup with_files(int n) {
  terminal_setup setup;
  setup.files = n;
  return setup;
}

// A call in which the key wait sleeps: a read of the terminal, or a poll
// of it (and of standard output, when a program reads the listing).
bool waiting_for_input(const sleeping_call& call) {
  const bool polling = call.number == SYS_ppoll;
#ifdef SYS_poll
  if (call.number == SYS_poll) {
    return true;
  }
#endif
  return polling || (call.number == SYS_read && !call.args.empty() && call.args[0] == 0);
}

// talvek started in a directory of GIF files, on a terminal of its own.
class on_terminal {
 public:
  on_terminal() : on_terminal(terminal_setup{}) {}
  explicit on_terminal(int n) : on_terminal(with_files(n)) {}
  explicit on_terminal(const terminal_setup& setup) {
    write_numbered_files(dir_.path(), setup.files, "f%03d.gif", gif_bytes(1, 1, 0));
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    tcgetattr(slave_, &initial_);
    int ends[2] = {slave_, -1};
    if (setup.output == output_kind::pipe && pipe2(ends, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    if (setup.output == output_kind::socket &&
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    if (setup.output != output_kind::terminal) {
      reader_ = ends[0];
    }
    const int writer = setup.output == output_kind::terminal ? slave_ : ends[1];
    std::vector<std::string> command = setup.wrapper;
    command.emplace_back(setup.program);
    std::vector<char*> argv(command.size() + 1, nullptr);
    std::transform(command.begin(), command.end(), argv.begin(),
                   [](std::string& word) { return word.data(); });
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      const rlimit no_core{0, 0};  // the signals that dump core leave no file
      setrlimit(RLIMIT_CORE, &no_core);
      sigset_t none{};
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (setup.ignored_signal != 0) {
        std::signal(setup.ignored_signal, SIG_IGN);
      }
      if (setup.nonblocking) {
        fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
      }
      dup2(slave_, STDIN_FILENO);
      dup2(writer, STDOUT_FILENO);
      dup2(slave_, STDERR_FILENO);
      close(master_);
      close(slave_);
      if (chdir(dir_.path().c_str()) != 0) {
        _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (writer != slave_) {
      close(writer);
    }
  }
  ~on_terminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    close_reader();
  }
  on_terminal(const on_terminal&) = delete;
  on_terminal& operator=(const on_terminal&) = delete;

  // Reads the terminal and the program reading the listing until text has
  // appeared in the listing; false after 10 s without.
  bool read_until(const std::string& text) {
    const std::string& listing = reader_ >= 0 || reader_closed_ ? output_ : seen_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listing.find(text, searched_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      read_some(100);
    }
    searched_ = listing.find(text, searched_) + text.size();
    return true;
  }

  // Reads the terminal until it shows text, as the terminal's echo of keys
  // typed in its usual mode, which reaches the terminal's reader after
  // the program's read of them; false after 10 s without.
  bool terminal_shows(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      read_some(100);
    }
    return true;
  }

  // Reads the terminal until the terminal is in mode; false after 10 s.
  bool until_mode(const termios& wanted) {
    for (int i = 0; i < 1000; ++i) {
      if (same_mode(mode(), wanted)) {
        return true;
      }
      read_some(10);
    }
    return false;
  }

  // True when, once the program sleeps in a wait for input, nothing is
  // written for ms milliseconds and the program has not ended: it is
  // waiting. A program that never sleeps so is seen as it is after 10 s.
  bool waits_for(int ms) {
    until_sleeping_in(pid_, waiting_for_input);
    const std::size_t before = seen_.size() + output_.size();
    read_some(ms);
    return seen_.size() + output_.size() == before && waitpid(pid_, nullptr, WNOHANG) == 0;
  }

  void type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void send(int sig) const { ASSERT_EQ(kill(pid_, sig), 0); }

  // SIGSTOP, and waits until the program is stopped.
  void stop() const {
    ASSERT_EQ(kill(pid_, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, WUNTRACED), pid_);
    ASSERT_TRUE(WIFSTOPPED(status));
  }

  // Reads up to the summary (the runs here list only GIF files), then
  // requires the program to exit with status 0.
  void runs_to_the_end() {
    ASSERT_TRUE(read_until("Puz= 0"));
    const int status = wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  int wait_status() {
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      read_some(10);
    }
    ended_ = true;
    return status;
  }

  // The program reading the listing ends.
  void close_reader() {
    if (reader_ >= 0) {
      close(reader_);
      reader_ = -1;
      reader_closed_ = true;
    }
  }

  // Sets the terminal's mode, as another program on it would.
  void set_mode(const termios& mode) const { ASSERT_EQ(tcsetattr(slave_, TCSANOW, &mode), 0); }
  [[nodiscard]] termios mode() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  [[nodiscard]] const termios& initial() const { return initial_; }
  [[nodiscard]] const std::string& seen() const { return seen_; }      // on the terminal
  [[nodiscard]] const std::string& output() const { return output_; }  // read by the reader
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] int file_status_flags() const { return fcntl(slave_, F_GETFL); }

 private:
  void read_some(int ms) {
    std::array<pollfd, 2> ready{{{master_, POLLIN, 0}, {reader_, POLLIN, 0}}};
    if (poll(ready.data(), ready.size(), ms) <= 0) {
      return;
    }
    append(ready[0], seen_);
    append(ready[1], output_);
  }
  static void append(const pollfd& ready, std::string& text) {
    char buf[4096];
    const ssize_t n = (ready.revents & POLLIN) != 0 ? read(ready.fd, buf, sizeof buf) : 0;
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    }
  }

  scoped_temp_dir dir_;
  int master_ = -1;
  int slave_ = -1;
  int reader_ = -1;
  bool reader_closed_ = false;
  pid_t pid_ = -1;
  bool ended_ = false;
  termios initial_{};
  std::string seen_;
  std::string output_;
  std::size_t searched_ = 0;
};

// The prompt as it shows on the terminal, after its line feed.
const std::string prompt = std::string(pause_prompt).substr(1);

TEST(KeyWait, BlocksUntilAKeyWithoutEchoAndRestoresTheTerminal) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(300));
  const termios waiting = t.mode();
  EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0U);
  EXPECT_NE(waiting.c_lflag & ISIG, 0U);
  const std::size_t mark = t.seen().size();
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  // The key is not echoed: only the newline after the prompt, then the summary.
  EXPECT_EQ(t.seen().substr(mark), "\r\n\r\n\r\n\tFiles processed: Gif= 18, Pcx= 0, Puz= 0");
}

TEST(KeyWait, ArrowKeyCountsAsOnePress) {
  on_terminal t(two_screens);
  ASSERT_TRUE(t.read_until(prompt));
  t.type("\x1b[A");
  ASSERT_TRUE(t.read_until(prompt));  // the second pause
  EXPECT_TRUE(t.waits_for(300));
  t.type("q");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
}

TEST(KeyWait, KeyTypedAheadCounts) {
  on_terminal t;
  t.type("k");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
}

TEST(KeyWait, InterruptRestoresTheTerminalAndEndsBySignal) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  t.type("\x03");  // Ctrl-C
  const int status = t.wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

// The wait's mode as the tests know it: no line editing, no echo.
bool in_wait_mode(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO)) == 0; }

// A pager's raw mode: unlike the wait's, no signal keys either.
termios pager_mode(const termios& initial) {
  termios raw = initial;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Every signal whose default ends the process, at the key wait.
struct ending_signal {
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  int sig;
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool sanitizer_handles;  // the sanitizer build has a handler of its own for it
};

void PrintTo(const ending_signal& signal, std::ostream* out) { *out << "SIG" << signal.name; }

std::vector<ending_signal> ending_signals() {
  std::vector<ending_signal> table{
      {SIGHUP, "HUP", false},
      {SIGINT, "INT", false},
      {SIGQUIT, "QUIT", false},
      {SIGILL, "ILL", false},
      {SIGTRAP, "TRAP", false},
      {SIGABRT, "ABRT", false},
      {SIGBUS, "BUS", true},
      {SIGFPE, "FPE", true},
      {SIGUSR1, "USR1", false},
      {SIGSEGV, "SEGV", true},
      {SIGUSR2, "USR2", false},
      {SIGPIPE, "PIPE", false},
      {SIGALRM, "ALRM", false},
      {SIGTERM, "TERM", false},
      {SIGSTKFLT, "STKFLT", false},
      {SIGXCPU, "XCPU", false},
      {SIGVTALRM, "VTALRM", false},
      {SIGPROF, "PROF", false},
      {SIGIO, "IO", false},
      {SIGPWR, "PWR", false},
      {SIGSYS, "SYS", false},
      {SIGRTMIN, "RTMIN", false},
      {SIGRTMIN + 1, "RTMINplus1", false},
      {SIGRTMAX, "RTMAX", false},
  };
  return table;
}

class EndingSignal : public testing::TestWithParam<ending_signal> {};

TEST_P(EndingSignal, AtTheKeyWaitGivesTheTerminalBackAndEndsByIt) {
  if (sanitized_build && GetParam().sanitizer_handles) {
    GTEST_SKIP() << "the sanitizer's handler of SIG" << GetParam().name
                 << " stays in place: not a default action";
  }
  if (emulated_build && GetParam().sig == SIGRTMAX) {
    GTEST_SKIP() << "qemu-user does not deliver SIGRTMAX";
  }
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  ASSERT_TRUE(in_wait_mode(t.mode()));
  t.send(GetParam().sig);
  const int status = t.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().sig);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

INSTANTIATE_TEST_SUITE_P(KeyWait, EndingSignal, testing::ValuesIn(ending_signals()),
                         [](const testing::TestParamInfo<ending_signal>& param) {
                           return std::string(param.param.name);
                         });

// The key wait built as on a system whose NSIG (FreeBSD's 32) lies below
// the real-time signals.
terminal_setup with_small_nsig() {
  terminal_setup setup;
  setup.program = TALVEK_SMALL_NSIG_BINARY;
  return setup;
}

TEST(KeyWaitBelowSmallNsig, PauseEndsWithAKey) {
  on_terminal t(with_small_nsig());
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(100));
  EXPECT_TRUE(in_wait_mode(t.mode()));
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

TEST(KeyWaitBelowSmallNsig, RealTimeSignalGivesTheTerminalBackAndEndsByIt) {
  rows_not_run skipped;
  for (const int sig : {SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    if (emulated_build && sig == SIGRTMAX) {
      skipped.add("SIGRTMAX", "qemu-user does not deliver SIGRTMAX");
      continue;
    }
    on_terminal t(with_small_nsig());
    ASSERT_TRUE(t.read_until(prompt));
    ASSERT_TRUE(t.waits_for(100));
    ASSERT_TRUE(in_wait_mode(t.mode()));
    t.send(sig);
    const int status = t.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  }
}

// A signal while the wait sets its mode, which strace delivers as the call
// that sets it returns: the wait gives back what it set, and ends by it.
TEST(KeyWait, SignalWhileTheModeIsSetGivesItBack) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace (Debian: strace) to deliver the signal";
  }
  const std::vector<std::string> ioctl_trace = traced({"-e", "trace=ioctl"}).wrapper;
  const scoped_temp_dir logs;
  std::size_t setting = 0;  // which ioctl call sets the mode, counted from 1
  {
    terminal_setup setup;
    setup.wrapper = ioctl_trace;
    setup.wrapper.insert(setup.wrapper.end(), {"-o", (logs / "ioctl").string()});
    on_terminal t(setup);
    ASSERT_TRUE(t.read_until(prompt));
    t.type("x");
    ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
    std::istringstream log(read_file(logs / "ioctl"));
    std::size_t calls = 0;
    for (std::string call; setting == 0 && std::getline(log, call);) {
      if (call.find(" ioctl(") != std::string::npos) {  // after the process's id
        ++calls;
      }
      setting = call.find("TCSETS") != std::string::npos ? calls : 0;
    }
  }
  ASSERT_GT(setting, 0U);
  terminal_setup setup;
  setup.wrapper = ioctl_trace;
  setup.wrapper.insert(
      setup.wrapper.end(),
      {"-o", "/dev/null", "-e", "inject=ioctl:signal=SIGTERM:when=" + std::to_string(setting)});
  on_terminal t(setup);
  const int status = t.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  EXPECT_EQ(t.seen().find(prompt), std::string::npos);
}

TEST(KeyWait, SignalIgnoredByTheParentStaysIgnored) {
  terminal_setup setup;
  setup.ignored_signal = SIGUSR1;
  on_terminal t(setup);
  ASSERT_TRUE(t.read_until(prompt));
  t.send(SIGUSR1);
  EXPECT_TRUE(t.waits_for(300));
  EXPECT_TRUE(in_wait_mode(t.mode()));
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

// `talvek | less`, keys from the terminal: the listing's reader may be
// saving or setting the terminal's mode as the wait starts, so the wait
// leaves the mode alone and reads once. At the first pause the terminal is
// in the shell's mode, where a line is one press; less starts during the
// second, saving that mode and setting its own, where a key is one press;
// it quits after the run and restores the mode it saved.
TEST(ListingReadByAnotherProgram, WaitLeavesTheTerminalsModeToThePager) {
  terminal_setup setup;
  setup.files = three_screens;
  setup.output = output_kind::pipe;
  on_terminal t(setup);
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(100));
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  t.type("ab\n");
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.terminal_shows("ab\r\n"));
  EXPECT_TRUE(t.waits_for(300));  // the whole line was the one press
  const termios saved = t.mode();
  const termios pager = pager_mode(saved);
  t.set_mode(pager);
  t.type("x");
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(100));
  EXPECT_TRUE(same_mode(t.mode(), pager));
  t.type(" ");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  t.set_mode(saved);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  EXPECT_EQ(t.seen(), "ab\r\n");  // the shell's mode echoed the line; nothing else
  EXPECT_EQ(t.output(), run_talvek(t.dir(), {}).out);
}

// `talvek | head -3` (a pipe) or a socket whose peer goes, keys from the
// terminal: the wait ends without a key, and the next write ends the run
// by SIGPIPE, as a run into a closed pipe ends.
class ReaderGone : public testing::TestWithParam<output_kind> {};

TEST_P(ReaderGone, EndsTheWaitAndTheRunBySigpipe) {
  terminal_setup setup;
  setup.files = 60;
  setup.output = GetParam();
  on_terminal t(setup);
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(100));
  t.close_reader();
  const int status = t.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  EXPECT_EQ(t.seen(), "");
}

INSTANTIATE_TEST_SUITE_P(ListingReadByAnotherProgram, ReaderGone,
                         testing::Values(output_kind::pipe, output_kind::socket),
                         [](const testing::TestParamInfo<output_kind>& param) {
                           return param.param == output_kind::pipe ? "Pipe" : "Socket";
                         });

// `talvek | less`: the pager sets its mode on the same terminal
// while the wait waits; the wait leaves it, by a key and by a signal.
TEST(KeyWait, ModeSetByAnotherProgramDuringTheWaitIsLeftAsItIs) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  const termios pager = pager_mode(t.initial());
  t.set_mode(pager);
  t.type("q");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), pager));
}

// `talvek | less` again: less started after the first pause had set its
// mode, takes that mode for the one to put back, and puts it back when it
// quits during the second pause. That pause puts back the terminal's first
// mode.
TEST(KeyWait, ModeOfAnEarlierWaitPutBackByAPagerIsGivenBack) {
  on_terminal t(two_screens);
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  const termios first_wait = t.mode();
  const termios pager = pager_mode(t.initial());
  t.set_mode(pager);  // less starts
  t.type("q");        // read by the first pause
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  EXPECT_TRUE(same_mode(t.mode(), pager));
  t.set_mode(first_wait);  // less quits
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

TEST(KeyWait, SignalLeavesAModeSetByAnotherProgram) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  const termios pager = pager_mode(t.initial());
  t.set_mode(pager);
  t.send(SIGTERM);
  const int status = t.wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(same_mode(t.mode(), pager));
}

// SIGSTOP and SIGCONT, with the terminal left three ways while
// the program is stopped.
TEST(KeyWait, ContinuedAfterStopTakesItsModeAgainFromTheShellsMode) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  const termios waiting = t.mode();
  ASSERT_TRUE(in_wait_mode(waiting));
  t.stop();
  t.set_mode(t.initial());  // a shell that puts its own mode back
  t.send(SIGCONT);
  ASSERT_TRUE(t.until_mode(waiting));
  EXPECT_TRUE(t.waits_for(200));
  const std::size_t mark = t.seen().size();
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  EXPECT_EQ(t.seen().substr(mark), "\r\n\r\n\r\n\tFiles processed: Gif= 18, Pcx= 0, Puz= 0");
}

TEST(KeyWait, ContinuedAfterStopInItsOwnModeWaitsOn) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  const termios waiting = t.mode();
  t.stop();  // a shell that leaves the mode as it is (dash)
  t.send(SIGCONT);
  EXPECT_TRUE(t.waits_for(300));
  EXPECT_TRUE(same_mode(t.mode(), waiting));
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

TEST(KeyWait, ContinuedAfterStopLeavesAPagersMode) {
  on_terminal t;
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  t.stop();
  const termios pager = pager_mode(t.initial());
  t.set_mode(pager);
  t.send(SIGCONT);
  EXPECT_TRUE(t.waits_for(300));
  EXPECT_TRUE(same_mode(t.mode(), pager));
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), pager));
}

// A terminal in non-blocking mode; the program leaves the flag,
// which it shares with the shell, as it found it.
TEST(KeyWait, NonBlockingTerminalStillWaitsForAKey) {
  terminal_setup setup;
  setup.files = two_screens;
  setup.nonblocking = true;
  on_terminal t(setup);
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(300));
  t.type("\x1b[A");
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(300));
  const std::size_t mark = t.seen().size();
  t.type("x");
  ASSERT_NO_FATAL_FAILURE(t.runs_to_the_end());
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  EXPECT_EQ(t.seen().substr(mark), "\r\n\r\n\r\n\tFiles processed: Gif= 42, Pcx= 0, Puz= 0");
  EXPECT_NE(t.file_status_flags() & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace talvek_test

namespace talvek_test {
namespace {

// Job control: a session leader stands in for the shell and runs talvek
// as a job, as `talvek`, `talvek &`, Ctrl-Z, `bg`, `fg` and `kill %1`
// would. Its exit status says what it saw.
enum job_check : int {
  job_ok = 0,
  not_stopped = 10,
  mode_changed = 11,
  mode_not_taken_again = 12,
  job_failed = 13,
  shell_broken = 14,
  stopped_by_another_signal = 15,
  mode_not_given_back = 16,
  job_not_ended = 17,
  ended_by_another_signal = 18,
  job_not_waiting = 19,
};

enum class job_start {
  ctrl_z,          // `talvek`, Ctrl-Z at the pause: the job is stopped
  ctrl_z_then_bg,  // then `bg`: the job waits in the background
  in_background,   // `talvek &`, the shell's line editor on the terminal meanwhile
};

enum class job_end {
  fg_then_key,      // `fg` (SIGCONT), then a key
  fg_without_cont,  // bash's `fg` of a job that is not stopped: no SIGCONT
  term,             // `kill -TERM`, as dash's `kill %1`
  term_then_cont,   // bash's `kill %1` of a stopped job: SIGTERM, then SIGCONT
};

struct job_story {
  const char* name;
  job_start start;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool ttou_ignored;  // as `trap '' TTOU` in the job
  job_end end;
};

void PrintTo(const job_story& story, std::ostream* out) { *out << story.name; }

termios mode_of(int fd) {
  termios now{};
  tcgetattr(fd, &now);
  return now;
}

bool in_wait_mode(int fd) { return in_wait_mode(mode_of(fd)); }

// waitpid with options, for at most 5 s; false when the job did not change
// so (it is then killed).
bool wait_for_job(pid_t job, int& status, int options) {
  for (int i = 0; i < 500; ++i) {
    if (waitpid(job, &status, options | WNOHANG) == job) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(job, SIGKILL);
  return false;
}

// Waits until the job stops by sig, the terminal in mode; 0 or the check
// that failed.
int stopped_by(pid_t job, int sig, int terminal, const termios& mode) {
  int status = 0;
  if (!wait_for_job(job, status, WUNTRACED) || !WIFSTOPPED(status)) {
    return not_stopped;
  }
  if (WSTOPSIG(status) != sig) {
    return stopped_by_another_signal;
  }
  return same_mode(mode_of(terminal), mode) ? 0 : mode_changed;
}

// The job's state as /proc shows it: 'S' while it waits, 'T' stopped.
char job_state(pid_t job) {
  std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

// Waits until the job waits, neither running nor stopped, the terminal in
// mode; 0 or the check that failed.
int waits_in_background(pid_t job, int terminal, const termios& mode) {
  char state = job_state(job);
  for (int i = 0; i < 500 && state != 'S' && state != 'T'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = job_state(job);
  }
  if (state != 'S') {
    return job_not_waiting;
  }
  return same_mode(mode_of(terminal), mode) ? 0 : mode_changed;
}

// Kills the job, as `kill` would.
int kill_job(pid_t job, job_end end, int terminal, const termios& mode) {
  kill(job, SIGTERM);
  if (end == job_end::term_then_cont) {
    kill(job, SIGCONT);
  }
  int status = 0;
  if (!wait_for_job(job, status, 0)) {
    return job_not_ended;
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) {
    return ended_by_another_signal;
  }
  return same_mode(mode_of(terminal), mode) ? job_ok : mode_not_given_back;
}

// `fg`, and once the wait has taken the terminal, a key (typed by the
// test, told through report).
int bring_to_foreground(pid_t job, job_end end, int terminal, const termios& line_mode,
                        int report) {
  tcsetattr(terminal, TCSANOW, &line_mode);  // the line editor gives the mode back for `fg`
  tcsetpgrp(terminal, job);
  if (end == job_end::fg_then_key) {
    kill(job, SIGCONT);
  }
  bool taken_again = false;
  for (int i = 0; i < 500 && !taken_again; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    taken_again = in_wait_mode(terminal);
  }
  if (!taken_again) {
    return mode_not_taken_again;
  }
  const char ready = 'r';
  if (write(report, &ready, 1) != 1) {
    return shell_broken;
  }
  int status = 0;
  if (!wait_for_job(job, status, 0)) {
    return job_not_ended;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return job_failed;
  }
  return same_mode(mode_of(terminal), line_mode) ? job_ok : mode_not_given_back;
}

// prompt_seen: a byte from the test once the pause's prompt has shown.
int run_job_shell(int terminal, const char* dir, int prompt_seen, int report,
                  const job_story& story) {
  setsid();
  if (ioctl(terminal, TIOCSCTTY, 0) != 0) {
    return shell_broken;
  }
  std::signal(SIGTTOU, SIG_IGN);
  const termios line_mode = mode_of(terminal);
  termios editor = line_mode;  // a line editor's mode, as bash's at its prompt
  editor.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  editor.c_cc[VMIN] = 1;
  editor.c_cc[VTIME] = 0;
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    std::signal(SIGTTOU, story.ttou_ignored ? SIG_IGN : SIG_DFL);
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    dup2(terminal, STDERR_FILENO);
    if (chdir(dir) != 0) {
      _exit(126);
    }
    execl(TALVEK_BINARY, "talvek", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(job, job);
  int check = 0;
  termios shell_mode = line_mode;
  if (story.start == job_start::in_background) {
    shell_mode = editor;
    tcsetattr(terminal, TCSANOW, &editor);
    pollfd seen{prompt_seen, POLLIN, 0};
    char byte = 0;
    if (poll(&seen, 1, 10'000) <= 0 || read(prompt_seen, &byte, 1) != 1) {
      return job_not_waiting;
    }
    check = waits_in_background(job, terminal, editor);
  } else {
    tcsetpgrp(terminal, job);
    check = stopped_by(job, SIGTSTP, terminal, line_mode);
  }
  if (check == 0 && story.start == job_start::ctrl_z_then_bg) {
    tcsetpgrp(terminal, getpgrp());  // the shell takes the terminal
    kill(job, SIGCONT);              // bg
    check = waits_in_background(job, terminal, line_mode);
  }
  if (check != 0) {
    return check;
  }
  if (story.end == job_end::term || story.end == job_end::term_then_cont) {
    return kill_job(job, story.end, terminal, shell_mode);
  }
  return bring_to_foreground(job, story.end, terminal, line_mode, report);
}

// Runs the story on a new terminal; the job shell's exit status.
int job_shell_status(const job_story& story) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), lines_before_first_pause, "f1%02d.gif", gif_bytes(1, 1, 0));
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return shell_broken;
  }
  int ready[2];
  int prompt_seen[2];
  if (pipe(ready) != 0 || pipe(prompt_seen) != 0) {
    return shell_broken;
  }
  std::fflush(nullptr);
  const pid_t shell = fork();
  if (shell == 0) {
    close(master);
    close(ready[0]);
    close(prompt_seen[1]);
    _exit(run_job_shell(slave, dir.path().c_str(), prompt_seen[0], ready[1], story));
  }
  close(ready[1]);
  close(prompt_seen[0]);

  std::string seen;
  const auto read_for = [&](int ms) {
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, ms) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) {
        return;
      }
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find("continue ...") != std::string::npos) {
        return;
      }
    }
  };
  read_for(10'000);
  bool told = seen.find(prompt) != std::string::npos;
  if (story.start == job_start::in_background) {
    told = told && write(prompt_seen[1], "p", 1) == 1;
  } else {
    told = told && write(master, "\x1a", 1) == 1;  // Ctrl-Z
  }
  pollfd wait_ready{ready[0], POLLIN, 0};
  if (told && poll(&wait_ready, 1, 20'000) > 0) {
    char byte = 0;
    if (read(ready[0], &byte, 1) == 1 && write(master, "x", 1) != 1) {
      kill(shell, SIGKILL);
    }
  }
  int status = 0;
  for (int i = 0; i < 2000 && waitpid(shell, &status, WNOHANG) == 0; ++i) {
    read_for(10);
  }
  if (waitpid(shell, &status, WNOHANG) == 0) {
    kill(shell, SIGKILL);
    waitpid(shell, &status, 0);
  }
  close(ready[0]);
  close(prompt_seen[1]);
  close(master);
  close(slave);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ctrl-Z gives the terminal back and stops. A job in the background
// waits without the terminal, whatever SIGTTOU's action, and without
// stopping, so that SIGTERM alone ends it; it takes the terminal once in
// the foreground. A stopped job ends on SIGTERM once continued.
class JobControl : public testing::TestWithParam<job_story> {};

TEST_P(JobControl, TerminalIsTheForegroundJobsOnly) {
  if (emulated_build && GetParam().start != job_start::in_background) {
    // Under qemu-x86_64 the native build fails these stories too.
    GTEST_SKIP() << "qemu-user's stop by Ctrl-Z and the continue after it are not the kernel's";
  }
  EXPECT_EQ(job_shell_status(GetParam()), job_ok);
}

INSTANTIATE_TEST_SUITE_P(
    KeyWait, JobControl,
    testing::Values(
        job_story{"CtrlZThenFg", job_start::ctrl_z, false, job_end::fg_then_key},
        job_story{"CtrlZThenTermAndCont", job_start::ctrl_z, false, job_end::term_then_cont},
        job_story{"CtrlZBgThenFg", job_start::ctrl_z_then_bg, false, job_end::fg_then_key},
        job_story{"CtrlZBgThenTerm", job_start::ctrl_z_then_bg, false, job_end::term},
        job_story{"InBackgroundThenFg", job_start::in_background, false, job_end::fg_then_key},
        job_story{"InBackgroundThenFgWithoutCont", job_start::in_background, false,
                  job_end::fg_without_cont},
        job_story{"InBackgroundThenTerm", job_start::in_background, false, job_end::term},
        job_story{"InBackgroundTtouIgnoredThenFg", job_start::in_background, true,
                  job_end::fg_then_key},
        job_story{"InBackgroundTtouIgnoredThenTerm", job_start::in_background, true,
                  job_end::term}),
    [](const testing::TestParamInfo<job_story>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talvek_test
