// The standard streams on descriptors in non-blocking mode, shared with
// the shell or a pipeline: every byte is written, none dropped, and the
// flag is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "test_support.h"

namespace talvek_test {
namespace {

// A pipe whose ends the program does not inherit but as its standard
// streams (pipe2 is not on every system).
void make_pipe(int (&ends)[2]) {
  ASSERT_EQ(pipe(ends), 0);
  for (const int fd : ends) {
    ASSERT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
  }
}

// Runs talvek in dir, standard input from /dev/null, on the given output
// descriptors (close-on-exec in the parent).
pid_t start_talvek(const scoped_temp_dir& dir, int out_fd, int err_fd) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0 || chdir(dir.path().c_str()) != 0) {
      _exit(126);
    }
    execl(TALVEK_BINARY, "talvek", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The program asleep in its wait for a full descriptor to take bytes
// again: a poll of one descriptor without a timeout.
bool waiting_to_write(const sleeping_call& call) {
  if (call.args.size() < 3 || call.args[1] != 1) {
    return false;
  }
#ifndef __linux__
  return false;  // the calls are Linux's; elsewhere no wait is seen
#else
#ifdef SYS_poll
  if (call.number == SYS_poll) {
    // The timeout is an int, -1: its register's upper half is not always
    // filled in.
    return static_cast<std::uint32_t>(call.args[2]) == UINT32_MAX;
  }
#endif
  return call.number == SYS_ppoll && call.args[2] == 0;  // no timespec
#endif
}

// Reads fd until the program has ended, once it waits on the full pipe,
// then slowly, a piece at a time, so that it meets the pipe full again and
// again; its exit status, -1 when it ended otherwise. Where /proc does not
// tell that it waits, reading starts after 10 s, or after a second where it
// cannot (under an emulator, off Linux).
int read_when_waiting(int fd, pid_t pid, std::string& text) {
  EXPECT_TRUE(until_sleeping_in(pid, waiting_to_write) || !sleeping_calls_seen)
      << "the program never waited on the full pipe";
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    ended = ended || waitpid(pid, &status, WNOHANG) == pid;
    pollfd ready{fd, POLLIN, 0};
    char buf[4096];
    if (poll(&ready, 1, ended ? 0 : 10) <= 0) {
      if (ended) {
        break;
      }
      continue;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NonBlockingOutput, FullPipeOnStandardOutputIsWaitedOn) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 5000, "f1%04d.gif", gif_bytes(1, 1, 0));
  const run_result blocking = run_talvek(dir.path(), {});
  ASSERT_EQ(blocking.exit_code, 0);
  ASSERT_GT(blocking.out.size(), std::size_t{2} * 65'536);  // more than a pipe holds
  int out[2];
  ASSERT_NO_FATAL_FAILURE(make_pipe(out));
  ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = start_talvek(dir, out[1], err);
  std::string seen;
  EXPECT_EQ(read_when_waiting(out[0], pid, seen), 0);
  EXPECT_TRUE(seen == blocking.out) << seen.size() << " bytes of " << blocking.out.size();
  EXPECT_NE(fcntl(out[1], F_GETFL) & O_NONBLOCK, 0);
  close(out[0]);
  close(out[1]);
  close(err);
}

TEST(NonBlockingOutput, FullPipeOnTheErrorStreamIsWaitedOn) {
  const scoped_temp_dir dir;  // no pictures: the message goes to the error stream
  int err[2];
  ASSERT_NO_FATAL_FAILURE(make_pipe(err));
  ASSERT_EQ(fcntl(err[1], F_SETFL, fcntl(err[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string fill(4096, '#');
  std::size_t filled = 0;
  for (ssize_t n = 0; n >= 0; filled += static_cast<std::size_t>(std::max<ssize_t>(n, 0))) {
    n = write(err[1], fill.data(), fill.size());
  }
  ASSERT_EQ(errno, EAGAIN);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = start_talvek(dir, out, err[1]);
  std::string seen;
  EXPECT_EQ(read_when_waiting(err[0], pid, seen), 0);
  EXPECT_EQ(seen.substr(filled), no_graphics);
  EXPECT_NE(fcntl(err[1], F_GETFL) & O_NONBLOCK, 0);
  close(err[0]);
  close(err[1]);
  close(out);
}

}  // namespace
}  // namespace talvek_test
