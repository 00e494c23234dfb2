// Host layer on POSIX, report file: the file named on the command line,
// opened for writing without ever destroying data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
#include <sys/mount.h>
#include <sys/param.h>
#define TALVEK_FS_TYPE_NAME 1
#elif defined(__NetBSD__)
#include <sys/statvfs.h>
#define TALVEK_FS_TYPE_NAME 1
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "host_names.h"
#include "host_platform.h"
#include "talvek/host_report.h"

namespace talvek {

namespace {

constexpr std::size_t stream_buffer_size = std::size_t{1} << 16U;

// Something may appear at the name between the open that found nothing and
// the exclusive create; a dangling link makes every create fail. Either
// way, a few rounds are enough.
constexpr int open_attempts = 4;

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

#ifdef __linux__
// Kernel file systems whose numbers only the kernel's sources define.
#ifndef CONFIGFS_MAGIC
#define CONFIGFS_MAGIC 0x62656570
#endif
#ifndef FUSE_CTL_SUPER_MAGIC
#define FUSE_CTL_SUPER_MAGIC 0x65735543
#endif
#ifndef NFSD_MAGIC
#define NFSD_MAGIC 0x6e667364
#endif
#ifndef RPCAUTH_GSSMAGIC
#define RPCAUTH_GSSMAGIC 0x67596969
#endif
#ifndef MQUEUE_MAGIC
#define MQUEUE_MAGIC 0x19800202
#endif
#ifndef FUNCTIONFS_MAGIC
#define FUNCTIONFS_MAGIC 0xa647361
#endif
#ifndef GADGETFS_MAGIC
#define GADGETFS_MAGIC 0xaee71ee7
#endif

// The kernel's own file systems: their files hold the kernel's settings,
// logs and queues, which a report would replace, and some of them give
// what they hold only once, to the first read.
constexpr std::array<std::uint32_t, 25> kernel_file_systems{
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,          DEBUGFS_MAGIC,         TRACEFS_MAGIC,
    SECURITYFS_MAGIC,     SELINUX_MAGIC,        SMACK_MAGIC,           AAFS_MAGIC,
    CGROUP_SUPER_MAGIC,   CGROUP2_SUPER_MAGIC,  RDTGROUP_SUPER_MAGIC,  CONFIGFS_MAGIC,
    FUSE_CTL_SUPER_MAGIC, BINFMTFS_MAGIC,       BPF_FS_MAGIC,          PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,       NFSD_MAGIC,           RPCAUTH_GSSMAGIC,      MQUEUE_MAGIC,
    XENFS_SUPER_MAGIC,    OPENPROM_SUPER_MAGIC, USBDEVICE_SUPER_MAGIC, FUNCTIONFS_MAGIC,
    GADGETFS_MAGIC,
};

bool on_kernel_file_system(int fd) noexcept {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) {
    return true;  // cannot tell: taken as holding data
  }
  // f_type is a signed word whose width differs between systems.
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) !=
         kernel_file_systems.end();
}
#elif defined(TALVEK_FS_TYPE_NAME)
// The BSDs' and macOS's kernel file systems, which name their type.
constexpr std::array<std::string_view, 8> kernel_file_systems{
    "procfs", "linprocfs", "linsysfs", "kernfs", "devfs", "fdescfs", "ptyfs", "mqueuefs"};

bool on_kernel_file_system(int fd) noexcept {
#ifdef __NetBSD__
  struct statvfs fs {};
  if (fstatvfs(fd, &fs) != 0) {
#else
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) {
#endif
    return true;  // cannot tell: taken as holding data
  }
  const std::string_view type(fs.f_fstypename);
  return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) !=
         kernel_file_systems.end();
}
#else
bool on_kernel_file_system(int /*fd*/) noexcept { return false; }
#endif

// Up to out.size() of the first bytes, fewer only where the file ends: how
// many, or -1 when a read fails, also after some bytes.
ssize_t read_start(int fd, std::span<char> out) noexcept {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Reads the file's first bytes through a descriptor of its own, opened on
// the name: the report's descriptor is write-only. The name may lead to
// another file by now, so only the same file is read. How many bytes it
// read, or -1 when it cannot tell, with errno ENOMEM when the kernel had
// no memory for the opening or the read.
ssize_t read_first(const char* name, const struct stat& st, std::span<char> out) noexcept {
  const int reader = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) {
    return -1;
  }
  struct stat seen {};
  ssize_t got = -1;
  int error = 0;
  if (fstat(reader, &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino) {
    got = read_start(reader, out);
    error = errno;
  }
  close(reader);
  errno = error;
  return got;
}

// A regular file that holds nothing, or begins with report_start (an
// earlier report), may be truncated. A kernel file is never read. A file
// that cannot be read cannot be told from one that holds data, whatever
// its size, unless memory ran out.
use_as regular_file_use(const char* name, int fd, const struct stat& st,
                        std::string_view report_start) noexcept {
  std::array<char, 128> first{};
  if (on_kernel_file_system(fd) || report_start.size() > first.size()) {
    return use_as::refused;
  }
  const ssize_t got = read_first(name, st, std::span<char>(first.data(), report_start.size()));
  if (got < 0) {
    return errno == ENOMEM ? use_as::out_of_memory : use_as::refused;
  }
  return may_replace(std::string_view(first.data(), static_cast<std::size_t>(got)), st.st_size,
                     report_start)
             ? use_as::truncated
             : use_as::refused;
}

bool is_same_file(int fd, const struct stat& st) noexcept {
  struct stat other {};
  return fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// A report into the listing's own output would overwrite it from its
// first byte (a file: each stream has its own offset) or be mixed into it
// (a pipe).
bool is_listing_output(const struct stat& st) noexcept {
  return is_same_file(STDOUT_FILENO, st) || is_same_file(STDERR_FILENO, st);
}

// Standard input's own pipe has no reader but this program, which does
// not read it during a report run: a report written into it would fill it
// and wait for ever, or be lost.
bool is_standard_input(const struct stat& st) noexcept { return is_same_file(STDIN_FILENO, st); }

// A character device is written as it is, also when standard output is
// the same one: a terminal or /dev/null has no contents that the report
// could overwrite, and shows both texts in the order written.
use_as use_of(const char* name, int fd, std::string_view report_start) noexcept {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return use_as::unusable;
  }
  if (S_ISREG(st.st_mode)) {
    if (is_listing_output(st)) {
      return use_as::unusable;
    }
    return regular_file_use(name, fd, st, report_start);
  }
  if (S_ISFIFO(st.st_mode)) {
    return is_standard_input(st) || is_listing_output(st) ? use_as::unusable
                                                          : use_as::written_as_is;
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
  const use_as use = use_of(name, file.fd, report_start);
  if (use != use_as::truncated && use != use_as::written_as_is) {
    return give_up(name, file, refusal_result(use));
  }
  if (!clear_non_blocking(file.fd)) {
    return give_up(name, file, failure_result(errno));
  }
  return make_stream(name, file, use == use_as::truncated, report);
}

void ignore_broken_pipes() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace talvek
