// Starting the program on POSIX: fork, redirections and resource limits.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support.h"

namespace talvek_test {

namespace fs = std::filesystem;

namespace {

// The suite's own files (fixtures, scratch directories) get the modes the
// tests expect, whatever umask the suite was started under: the runs as
// nobody read them. A test of the program under another umask sets it.
[[maybe_unused]] const mode_t started_under = umask(022);

}  // namespace

scoped_temp_dir::scoped_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "talvek-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer it is given, so it needs the string's own writable
  // storage, and path_ can be taken only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  // Readable by an unprivileged user, for the runs as nobody.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

// bind creates the socket's name in the file system, and that name stays after the descriptor is
// closed. Nothing listens on it.
void make_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since one byte must remain for the ending
  // zero. string::copy writes none; it comes from the zeroed address.
  if (path.string().size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path.string());
  }
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) {
    close(fd);
  }
  if (!bound) {
    throw std::runtime_error("cannot bind a socket at " + path.string());
  }
}

// Removes lines from the front only, up to the first complete line without the note. Later notes
// stay, as does a last line with no newline.
std::string without_strace_notes(std::string err) {
  const std::string note = "strace: Requested path ";
  for (;;) {
    const std::size_t end = err.find('\n');
    if (end == std::string::npos || err.substr(0, end).find(note) == std::string::npos) {
      return err;
    }
    err.erase(0, end + 1);
  }
}

run_options traced(const std::vector<std::string>& strace_options) {
  run_options options;
  options.wrapper = {strace_program, "-f", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  options.wrapper.insert(options.wrapper.end(), strace_options.begin(), strace_options.end());
  return options;
}

bool running_as_root() { return geteuid() == 0; }

bool become_nobody() {
  if (!running_as_root()) {
    return true;
  }
  // Run by root, setgid and setuid set the saved IDs too.
  const gid_t none = 65534;
  return setgroups(0, nullptr) == 0 && setgid(none) == 0 && setuid(none) == 0;
}

bool have_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

bool can_run_as_nobody() { return !running_as_root() || have_program(setpriv_program); }

namespace {

// Waits for the child, killing it after the timeout: a run that hangs
// fails its test instead of the suite.
void wait_child(pid_t pid, run_result& result,
                std::chrono::seconds timeout = run_options{}.timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.err += "[killed: timeout]";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

void redirect(const std::string& path, int fd, int flags) {
  // Runs in the forked child. A failure leaves through _exit, so that the child doesn't run the
  // parent's exit handlers or flush its copied buffers.
  const int opened = open(path.c_str(), flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) {
    _exit(126);
  }
  close(opened);
}

// A file of the harness's capture, which it reads back whatever umask the
// test gives the run.
void redirect_capture(const std::string& path, int fd) {
  redirect(path, fd, O_WRONLY | O_CREAT | O_TRUNC);
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    _exit(126);
  }
}

// The program and what starts it, as an unprivileged user can reach them:
// the build's own copy may lie in a checkout that no one else may enter
// (a home directory, a clone under mktemp -d). Copied once, into a scratch
// directory that everyone may enter.
std::vector<std::string> program_for_nobody() {
  static const scoped_temp_dir scratch;
  static const std::string copy = [] {
    const fs::path program = scratch / "talvek";
    fs::copy_file(TALVEK_PROGRAM_FILE, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program.string();
  }();
  // The emulator, by its words as the build's start script gives them.
  std::istringstream emulator(TALVEK_EMULATOR);
  std::vector<std::string> command{std::istream_iterator<std::string>(emulator), {}};
  command.push_back(copy);
  return command;
}

}  // namespace

run_result run_talvek(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options) {
  const scoped_temp_dir capture;
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();
  std::vector<std::string> command;
  const bool drop_to_nobody = options.as_nobody && running_as_root();
  if (drop_to_nobody) {
    command = {setpriv_program, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  command.insert(command.end(), options.wrapper.begin(), options.wrapper.end());
  if (drop_to_nobody) {
    const std::vector<std::string> program = program_for_nobody();
    command.insert(command.end(), program.begin(), program.end());
  } else {
    command.emplace_back(TALVEK_BINARY);
  }
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  std::transform(command.begin(), command.end(), std::back_inserter(argv),
                 [](std::string& arg) { return arg.data(); });
  argv.push_back(nullptr);

  int closed_pipe = -1;
  if (options.stdout_to_closed_pipe) {
    int ends[2];
    if (pipe(ends) != 0) {
      throw std::runtime_error("pipe failed");
    }
    close(ends[0]);
    closed_pipe = ends[1];
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    redirect(options.stdin_path, STDIN_FILENO, O_RDONLY);
    if (closed_pipe >= 0) {
      dup2(closed_pipe, STDOUT_FILENO);
      close(closed_pipe);
    } else if (options.close_stdout) {
      close(STDOUT_FILENO);
    } else if (options.stdout_path.empty()) {
      redirect_capture(out_path, STDOUT_FILENO);
    } else {
      redirect(options.stdout_path, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    }
    redirect_capture(err_path, STDERR_FILENO);
    for (const resource_limit& limit : options.limits) {
      const rlimit value{limit.value, limit.value};
      if (setrlimit(limit.resource, &value) != 0) {
        _exit(126);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (closed_pipe >= 0) {
    close(closed_pipe);
  }
  run_result result;
  wait_child(pid, result, options.timeout);
  result.out = read_file(out_path);
  result.err = read_file(err_path) + result.err;
  return result;
}

run_result run_in_child(const fs::path& dir, const std::function<int()>& fn) {
  const scoped_temp_dir capture;
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    redirect("/dev/null", STDIN_FILENO, O_RDONLY);
    redirect_capture(out_path, STDOUT_FILENO);
    redirect_capture(err_path, STDERR_FILENO);
    _exit(fn());
  }
  run_result result;
  wait_child(pid, result);
  result.out = read_file(out_path);
  result.err = read_file(err_path) + result.err;
  return result;
}

namespace {

// The call that the thread at task (a /proc/<pid>/task/<tid> directory)
// sleeps in; number -1 when it runs, is stopped, or sleeps outside a call.
sleeping_call sleeping_call_of(const fs::path& task) {
  sleeping_call call;
  std::ifstream stat(task / "stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  // S: asleep until an event; D: asleep in the kernel, as a pipe's or a
  // terminal's wait is not.
  if (after_name == std::string::npos || line.compare(after_name, 3, ") S") != 0) {
    return call;
  }
  std::ifstream syscall(task / "syscall");
  long number = -1;
  if (!(syscall >> number)) {
    return call;
  }
  std::string word;
  for (int i = 0; i < 6 && syscall >> word; ++i) {
    call.args.push_back(std::stoull(word, nullptr, 16));
  }
  call.number = number;
  return call;
}

}  // namespace

bool until_sleeping_in(pid_t pid, const std::function<bool(const sleeping_call&)>& matches) {
  if (!sleeping_calls_seen) {
    // A second is then the wait's time to begin.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return false;
  }
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
      const sleeping_call call = sleeping_call_of(task.path());
      if (call.number >= 0 && matches(call)) {
        return true;
      }
    }
    if (error) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace talvek_test
