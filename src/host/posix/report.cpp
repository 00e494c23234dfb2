// Host layer on POSIX, report file: the primitives of its opening.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "talvek/host_config.h"

#if TALVEK_HAVE_LINUX_MAGIC_H && TALVEK_HAVE_STATFS_F_TYPE
#include <linux/magic.h>
#include <sys/vfs.h>
#define TALVEK_FS_TYPE_NUMBER 1
#elif TALVEK_HAVE_STATFS_F_FSTYPENAME
#include <sys/mount.h>
#include <sys/param.h>
#define TALVEK_FS_TYPE_NAME 1
#elif TALVEK_HAVE_STATVFS_F_FSTYPENAME
#include <sys/statvfs.h>
#define TALVEK_FS_TYPE_NAME 1
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "failure.h"
#include "host_platform.h"

namespace talvek {

namespace {

constexpr int write_flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Above the standard descriptors, which the standard streams write
// through: where one was closed, the next open would take its place.
open_attempt attempt_of(const char* name, int fd, bool created) noexcept {
  if (fd < 0) {
    return {{}, failure_of(errno)};
  }
  const opened_file file{fd, created};
  if (fd > STDERR_FILENO) {
    return {file, file_failure::none};
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  if (moved < 0 && created) {
    remove_if_still_ours(name, file, 0);
  }
  close(fd);
  if (moved < 0) {
    return {{}, failure_of(error)};
  }
  return {{moved, created}, file_failure::none};
}

bool is_same_file(int fd, const struct stat& st) noexcept {
  struct stat other {};
  return fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

file_kind kind_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) {
    return file_kind::regular;
  }
  if (S_ISFIFO(mode)) {
    return file_kind::fifo;
  }
  if (S_ISCHR(mode)) {
    return file_kind::character_device;
  }
  if (S_ISDIR(mode)) {
    return file_kind::directory;
  }
  if (S_ISSOCK(mode)) {
    return file_kind::socket;
  }
  return file_kind::other;
}

bool shares_standard_stream(const struct stat& st) noexcept {
  return is_same_file(STDOUT_FILENO, st) || is_same_file(STDERR_FILENO, st) ||
         (S_ISFIFO(st.st_mode) && is_same_file(STDIN_FILENO, st));
}

#ifdef TALVEK_FS_TYPE_NUMBER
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

file_system system_of(int fd) noexcept {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) {
    return file_system::unknown;
  }
  // f_type is a signed word whose width differs between systems.
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) !=
                 kernel_file_systems.end()
             ? file_system::kernel
             : file_system::ordinary;
}
#elif defined(TALVEK_FS_TYPE_NAME)
// The BSDs' and macOS's kernel file systems, which name their type.
constexpr std::array<std::string_view, 8> kernel_file_systems{
    "procfs", "linprocfs", "linsysfs", "kernfs", "devfs", "fdescfs", "ptyfs", "mqueuefs"};

file_system system_of(int fd) noexcept {
#if !TALVEK_HAVE_STATFS_F_FSTYPENAME
  struct statvfs fs {};
  if (fstatvfs(fd, &fs) != 0) {
#else
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) {
#endif
    return file_system::unknown;
  }
  const std::string_view type(fs.f_fstypename);
  return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) !=
                 kernel_file_systems.end()
             ? file_system::kernel
             : file_system::ordinary;
}
#else
file_system system_of(int /*fd*/) noexcept { return file_system::ordinary; }
#endif

}  // namespace

file_failure failure_of(int error) noexcept {
  switch (error) {
    case ENOENT:
      return file_failure::not_found;
    case EEXIST:
      return file_failure::exists;
    case EMFILE:
    case ENFILE:
      return file_failure::no_descriptor;
    case ENOMEM:
      return file_failure::out_of_memory;
    default:
      return file_failure::other;
  }
}

std::string final_component(const char* name) {
  const std::string_view path(name);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_there(const char* name) {
  struct stat st {};
  if (lstat(name, &st) != 0) {
    return false;
  }
  return stat(name, &st) != 0 || !S_ISDIR(st.st_mode);
}

open_attempt open_existing(const char* name) {
  return attempt_of(name, open(name, write_flags), false);
}

open_attempt create_new(const char* name) {
  return attempt_of(name, open(name, write_flags | O_CREAT | O_EXCL, 0666), true);
}

file_description describe(const opened_file& file) noexcept {
  file_description description;
  struct stat st {};
  if (fstat(file.handle, &st) != 0) {
    return description;
  }
  description.kind = kind_of(st.st_mode);
  description.shares_standard_stream = shares_standard_stream(st);
  description.system = system_of(file.handle);
  description.size = st.st_size;
  return description;
}

// The name may lead to another file by now: only the same file is read.
read_handle reopen_for_reading(const char* name, const opened_file& file) noexcept {
  struct stat st {};
  if (fstat(file.handle, &st) != 0) {
    return {no_file_handle, file_failure::other};
  }
  const int reader = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) {
    return {no_file_handle, failure_of(errno)};
  }
  if (!is_same_file(reader, st)) {
    close(reader);
    return {no_file_handle, file_failure::other};
  }
  return {reader};
}

file_failure truncate_file(const opened_file& file) noexcept {
  return ftruncate(file.handle, 0) == 0 ? file_failure::none : failure_of(errno);
}

// In blocking mode: a FIFO was opened without waiting for its reader.
made_stream make_stream(opened_file& file) noexcept {
  const int flags = fcntl(file.handle, F_GETFL);
  if (flags < 0 || fcntl(file.handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return {nullptr, failure_of(errno)};
  }
  std::FILE* stream = fdopen(file.handle, "wb");
  return {stream, stream == nullptr ? failure_of(errno) : file_failure::none};
}

// No call removes a name only if it leads to a given file, so the name is
// compared first; the open descriptor keeps the file's inode number from
// going to another file meanwhile. Whoever could put another file at the
// name between the lstat and the unlink may change the directory, and
// could remove that file as well; in a sticky directory (/tmp) the unlink
// of another user's file fails.
void remove_if_still_ours(const char* name, const opened_file& file, std::int64_t size) noexcept {
  struct stat opened {};
  struct stat named {};
  if (fstat(file.handle, &opened) == 0 && opened.st_size == size && lstat(name, &named) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    unlink(name);
  }
}

void close_file(const opened_file& file) noexcept { close(file.handle); }

void ignore_broken_pipes() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace talvek
