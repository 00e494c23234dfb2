// Host layer on POSIX, header files: the primitives of their reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "talvek/host_config.h"

#if TALVEK_HAVE_CACHED_LOOKUP
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <cerrno>

#include "failure.h"
#include "host_platform.h"

namespace talvek {

namespace {

header_look look_of(const struct stat& st) noexcept {
  if (!S_ISREG(st.st_mode)) {
    return {header_file_kind::not_a_file};
  }
  return {header_file_kind::regular, st.st_size};
}

}  // namespace

// Non-blocking: whatever has taken the name since the search (a FIFO, a
// device) must not stop the run.
read_handle open_header_file(const found_name& file) noexcept {
  const char* const name = file.name.data();  // kept with a NUL after it
  int fd = -1;
  do {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {no_file_handle, failure_of(errno)};
  }
  return {fd};
}

header_look look_at_open_file(file_handle file) noexcept {
  struct stat st {};
  if (fstat(file, &st) != 0) {
    return {errno == ENOMEM ? header_file_kind::out_of_memory : header_file_kind::unknown};
  }
  return look_of(st);
}

// Following links, as the search does.
header_look look_at_name(const found_name& file) noexcept {
  struct stat st {};
  if (stat(file.name.data(), &st) != 0) {
    return {header_file_kind::unknown};
  }
  return look_of(st);
}

bool cache_warm_up_built() noexcept { return TALVEK_HAVE_CACHED_LOOKUP != 0; }

#if TALVEK_HAVE_CACHED_LOOKUP

// ext4 and XFS give a new file the next free inode near its directory's
// and blocks near its inode. The warm-up's descriptors, one a thread, stay
// far below a limit of this many.
bool file_numbers_follow_the_disk() noexcept {
  constexpr rlim_t least_descriptors = 1024;
  struct statfs fs {};
  rlimit descriptors{};
  return statfs(".", &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC) &&
         getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
         (descriptors.rlim_cur == RLIM_INFINITY || descriptors.rlim_cur >= least_descriptors);
}

// A kernel without RESOLVE_CACHED (before 5.12), or one that refuses
// openat2, cannot tell.
bool name_in_the_caches(const found_name& file) noexcept {
  open_how how{static_cast<std::uint64_t>(O_PATH | O_CLOEXEC), 0, RESOLVE_CACHED};
  const long fd = syscall(SYS_openat2, AT_FDCWD, file.name.data(), &how, sizeof how);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return true;
  }
  return errno != EAGAIN;
}

// Asked for, the start's blocks are read while the thread goes on; a FIFO
// or a device that has taken the name since the search is opened as the
// header read opens it, and gives nothing to read ahead.
void warm_file(const found_name& file) noexcept {
  const read_handle opened = open_header_file(file);
  if (opened.failure == file_failure::none) {
    posix_fadvise(opened.handle, 0, 1, POSIX_FADV_WILLNEED);
    close(opened.handle);
  }
}

#else

bool file_numbers_follow_the_disk() noexcept { return false; }
bool name_in_the_caches(const found_name& /*file*/) noexcept { return true; }
void warm_file(const found_name& /*file*/) noexcept {}

#endif

part_read read_at(file_handle file, std::int64_t offset, std::span<std::byte> out) noexcept {
  for (;;) {
    const ssize_t n = pread(file, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      return {static_cast<std::size_t>(n)};
    }
    if (errno != EINTR) {
      return {0, errno == ENOMEM ? file_failure::out_of_memory : file_failure::other};
    }
  }
}

}  // namespace talvek
