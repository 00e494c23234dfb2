// Host layer on POSIX, report file: the file named on the command line,
// opened for writing without ever destroying data.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>

#include "talvek/host_names.h"
#include "talvek/host_report.h"

namespace talvek {

namespace {

constexpr std::size_t stream_buffer_size = std::size_t{1} << 16U;

// Something may appear at the name between the open that found nothing and
// the exclusive create; a dangling link makes every create fail. Either
// way, a few rounds are enough.
constexpr int open_attempts = 4;

// How an opened file is taken as the report.
enum class use_as { truncated, written_as_is, refused, unusable };

// The final component of a path.
std::string_view base_name(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A picture name refuses the file only when something is there (a dangling
// link or a FIFO too) that is not a directory to fail on later.
bool names_existing_picture(const char* path) noexcept {
  struct stat st {};
  if (!has_picture_extension(base_name(path)) || lstat(path, &st) != 0) {
    return false;
  }
  return stat(path, &st) != 0 || !S_ISDIR(st.st_mode);
}

// A descriptor of the report file, and whether this run created the file
// (its exclusive create succeeded).
struct opened_file {
  int fd = -1;
  bool created = false;
};

// Opens what is at the name, never waiting for a FIFO's reader, or creates
// a new file there; never creates one through a link.
opened_file open_or_create(const char* name) noexcept {
  constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    const int fd = open(name, flags);
    if (fd >= 0 || errno != ENOENT) {
      return {fd, false};
    }
    const int created = open(name, flags | O_CREAT | O_EXCL, 0666);
    if (created >= 0 || errno != EEXIST) {
      return {created, created >= 0};
    }
  }
  return {};
}

// Moves the descriptor above the standard ones; false, the descriptor left
// as it was, when that fails.
bool move_above_standard(opened_file& file) noexcept {
  if (file.fd > STDERR_FILENO) {
    return true;
  }
  const int moved = fcntl(file.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) {
    return false;
  }
  close(file.fd);
  file.fd = moved;
  return true;
}

// Removes the name of a file that this run created, when the name still
// leads to that file and nothing has been written into it. No call removes
// a name only if it leads to a given file, so the name is compared first;
// the open descriptor keeps the file's inode number from going to another
// file meanwhile. Whoever could put another file at the name between the
// lstat and the unlink may change the directory, and could remove that file
// as well; in a sticky directory (/tmp) the unlink of another user's file
// fails.
void remove_if_created(const char* name, const opened_file& file) noexcept {
  struct stat opened {};
  struct stat named {};
  if (file.created && fstat(file.fd, &opened) == 0 && opened.st_size == 0 &&
      lstat(name, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    unlink(name);
  }
}

// Gives up a file that does not become the report; the result of the
// opening.
int give_up(const char* name, const opened_file& file, int result) noexcept {
  remove_if_created(name, file);
  close(file.fd);
  return result;
}

// The result of an opening that failed with this errno.
int failure_result(int error) noexcept {
  return error == ENOMEM ? report_out_of_memory : report_cannot_create;
}

// Reads up to out.size() of the file's first bytes through a descriptor of
// its own, so that it is the same file whatever has happened to the name
// since. How many it read, or -1 when the file cannot be read.
ssize_t read_first(int fd, std::span<char> out) noexcept {
  std::array<char, 32> own{};
  std::snprintf(own.data(), own.size(), "/proc/self/fd/%d", fd);
  const int reader = open(own.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) {
    return -1;
  }
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(reader, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  close(reader);
  return static_cast<ssize_t>(got);
}

bool begins_with(int fd, std::string_view start) noexcept {
  std::array<char, 128> first{};
  if (start.size() > first.size()) {
    return false;
  }
  const ssize_t got = read_first(fd, std::span<char>(first.data(), start.size()));
  return got >= 0 && std::string_view(first.data(), static_cast<std::size_t>(got)) == start;
}

bool holds_bytes(int fd) noexcept {
  std::array<char, 1> first{};
  return read_first(fd, first) > 0;
}

// The kernel's own file systems: their files show size 0 but hold the
// kernel's settings, which a report written there would replace.
bool on_kernel_file_system(int fd) noexcept {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) {
    return true;  // cannot tell: taken as holding data
  }
  switch (fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// A regular file is empty when it shows size 0 and is not a kernel file
// (which is never read: reading some of them consumes what they hold).
// Size 0 is then checked by reading: a file system that does not know a
// file's size before it is read (as FUSE may) still gives its bytes.
bool is_empty(int fd, const struct stat& st) noexcept {
  return st.st_size == 0 && !on_kernel_file_system(fd) && !holds_bytes(fd);
}

// Standard input's own pipe has no reader but this program, which does
// not read it during a report run: a report written into it would fill it
// and wait for ever, or be lost.
bool is_standard_input(const struct stat& st) noexcept {
  struct stat in {};
  return fstat(STDIN_FILENO, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino;
}

use_as use_of(int fd, std::string_view report_start) noexcept {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return use_as::unusable;
  }
  if (S_ISREG(st.st_mode)) {
    return is_empty(fd, st) || begins_with(fd, report_start) ? use_as::truncated : use_as::refused;
  }
  if (S_ISFIFO(st.st_mode)) {
    return is_standard_input(st) ? use_as::unusable : use_as::written_as_is;
  }
  if (S_ISCHR(st.st_mode)) {
    return use_as::written_as_is;
  }
  if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return use_as::unusable;
  }
  return use_as::refused;  // a block device and whatever else holds data
}

bool clear_non_blocking(int fd) noexcept {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Makes the stream with a buffer of its own, allocated here: glibc would
// allocate one only at the first write, when the file has already changed.
// Truncates last, so that a failure leaves the file as it was. The
// descriptor is the stream's, or given up, after this.
int make_stream(const char* name, const opened_file& file, bool truncate,
                report_file& report) noexcept {
  report.buffer.reset(static_cast<char*>(std::malloc(stream_buffer_size)));
  if (!report.buffer) {
    return give_up(name, file, report_out_of_memory);
  }
  std::FILE* stream = fdopen(file.fd, "wb");
  if (stream == nullptr) {
    const int result = failure_result(errno);
    report.buffer.reset();
    return give_up(name, file, result);
  }
  if (std::setvbuf(stream, report.buffer.get(), _IOFBF, stream_buffer_size) != 0 ||
      (truncate && ftruncate(file.fd, 0) != 0)) {
    const int result = failure_result(errno);
    remove_if_created(name, file);
    std::fclose(stream);  // and with it the descriptor
    report.buffer.reset();
    return result;
  }
  report.stream = stream;
  return report_opened;
}

}  // namespace

int open_report_file(const char* name, std::string_view report_start, report_file& report) {
  if (names_existing_picture(name)) {
    return report_is_picture;
  }
  opened_file file = open_or_create(name);
  if (file.fd < 0) {
    return failure_result(errno);
  }
  if (!move_above_standard(file)) {
    return give_up(name, file, failure_result(errno));
  }
  const use_as use = use_of(file.fd, report_start);
  if (use == use_as::refused || use == use_as::unusable) {
    return give_up(name, file, use == use_as::refused ? report_not_a_report : report_cannot_create);
  }
  if (!clear_non_blocking(file.fd)) {
    return give_up(name, file, failure_result(errno));
  }
  return make_stream(name, file, use == use_as::truncated, report);
}

void ignore_broken_pipes() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace talvek
