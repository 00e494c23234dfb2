// The key wait of the screen pause, on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.h"

namespace talvek_test {
namespace {

// talvek started in a directory of n GIF files, on a terminal of its own.
class on_terminal {
 public:
  explicit on_terminal(int n) {
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.gif", i);
      write_file(dir_ / name, gif_bytes(1, 1, 0));
    }
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    tcgetattr(slave_, &initial_);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, STDIN_FILENO);
      dup2(slave_, STDOUT_FILENO);
      dup2(slave_, STDERR_FILENO);
      close(master_);
      close(slave_);
      if (chdir(dir_.path().c_str()) != 0) {
        _exit(126);
      }
      execl(TALVEK_BINARY, "talvek", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~on_terminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }
  on_terminal(const on_terminal&) = delete;
  on_terminal& operator=(const on_terminal&) = delete;

  // Reads the terminal until text has appeared; false after 10 s without.
  bool read_until(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text, searched_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      read_some(100);
    }
    searched_ = seen_.find(text, searched_) + text.size();
    return true;
  }

  // True when nothing is written for ms milliseconds and the program has
  // not ended: it is waiting.
  bool waits_for(int ms) {
    const std::size_t before = seen_.size();
    read_some(ms);
    return seen_.size() == before && waitpid(pid_, nullptr, WNOHANG) == 0;
  }

  void type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int wait_status() {
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      read_some(10);
    }
    ended_ = true;
    return status;
  }

  [[nodiscard]] termios mode() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  [[nodiscard]] const termios& initial() const { return initial_; }
  [[nodiscard]] const std::string& seen() const { return seen_; }

 private:
  bool read_some(int ms) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, ms) <= 0) {
      return false;
    }
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      return false;
    }
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  scoped_temp_dir dir_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  termios initial_{};
  std::string seen_;
  std::size_t searched_ = 0;
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

const std::string prompt = " Press any key to continue ...";

TEST(KeyWait, BlocksUntilAKeyWithoutEchoAndRestoresTheTerminal) {
  on_terminal t(18);
  ASSERT_TRUE(t.read_until(prompt));
  EXPECT_TRUE(t.waits_for(300));
  const termios waiting = t.mode();
  EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0U);
  EXPECT_NE(waiting.c_lflag & ISIG, 0U);
  const std::size_t mark = t.seen().size();
  t.type("x");
  ASSERT_TRUE(t.read_until("Puz= 0"));
  const int status = t.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
  // The key is not echoed: only the newline after the prompt, then the summary.
  EXPECT_EQ(t.seen().substr(mark), "\r\n\r\n\r\n\tFiles processed: Gif= 18, Pcx= 0, Puz= 0");
}

TEST(KeyWait, ArrowKeyCountsAsOnePress) {
  on_terminal t(42);
  ASSERT_TRUE(t.read_until(prompt));
  t.type("\x1b[A");
  ASSERT_TRUE(t.read_until(prompt));  // the second pause
  EXPECT_TRUE(t.waits_for(300));
  t.type("q");
  ASSERT_TRUE(t.read_until("Puz= 0"));
  const int status = t.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(KeyWait, KeyTypedAheadCounts) {
  on_terminal t(18);
  t.type("k");
  ASSERT_TRUE(t.read_until("Puz= 0"));
  const int status = t.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(KeyWait, InterruptRestoresTheTerminalAndEndsBySignal) {
  on_terminal t(18);
  ASSERT_TRUE(t.read_until(prompt));
  ASSERT_TRUE(t.waits_for(100));
  t.type("\x03");  // Ctrl-C
  const int status = t.wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(same_mode(t.mode(), t.initial()));
}

}  // namespace
}  // namespace talvek_test

namespace talvek_test {
namespace {

// Ctrl-Z needs job control: a session leader stands in for the shell and
// runs talvek as its foreground job, as `talvek` then `fg` would. Its exit
// status says what it saw.
enum job_check : int {
  job_ok = 0,
  not_stopped = 10,
  mode_kept_while_stopped = 11,
  mode_not_taken_again = 12,
  job_failed = 13,
  shell_broken = 14,
};

bool line_mode(int fd) {
  termios now{};
  tcgetattr(fd, &now);
  return (now.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

int run_job_shell(int slave, const char* dir, int report) {
  setsid();
  if (ioctl(slave, TIOCSCTTY, 0) != 0) {
    return shell_broken;
  }
  std::signal(SIGTTOU, SIG_IGN);
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    std::signal(SIGTTOU, SIG_DFL);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (chdir(dir) != 0) {
      _exit(126);
    }
    execl(TALVEK_BINARY, "talvek", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(slave, job);
  int status = 0;
  waitpid(job, &status, WUNTRACED);
  if (!WIFSTOPPED(status)) {
    return not_stopped;
  }
  if (!line_mode(slave)) {
    return mode_kept_while_stopped;
  }
  tcsetpgrp(slave, job);  // fg
  kill(job, SIGCONT);
  bool taken_again = false;
  for (int i = 0; i < 500 && !taken_again; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    taken_again = !line_mode(slave);
  }
  if (!taken_again) {
    return mode_not_taken_again;
  }
  const char ready = 'r';
  if (write(report, &ready, 1) != 1) {
    return shell_broken;
  }
  waitpid(job, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? job_ok : job_failed;
}

TEST(KeyWait, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  const scoped_temp_dir dir;
  for (int i = 0; i < 18; ++i) {
    write_file(dir / ("f" + std::to_string(100 + i) + ".gif"), gif_bytes(1, 1, 0));
  }
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t shell = fork();
  if (shell == 0) {
    close(master);
    close(ready[0]);
    _exit(run_job_shell(slave, dir.path().c_str(), ready[1]));
  }
  close(ready[1]);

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
  ASSERT_NE(seen.find(" Press any key to continue ..."), std::string::npos);
  ASSERT_EQ(write(master, "\x1a", 1), 1);  // Ctrl-Z
  pollfd wait_ready{ready[0], POLLIN, 0};
  if (poll(&wait_ready, 1, 10'000) > 0) {
    char byte = 0;
    if (read(ready[0], &byte, 1) == 1) {
      ASSERT_EQ(write(master, "x", 1), 1);
    }
  }
  int status = 0;
  for (int i = 0; i < 1000 && waitpid(shell, &status, WNOHANG) == 0; ++i) {
    read_for(10);
  }
  if (waitpid(shell, &status, WNOHANG) == 0) {
    kill(shell, SIGKILL);
    waitpid(shell, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), job_ok);
  close(ready[0]);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace talvek_test
