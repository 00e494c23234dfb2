# What the POSIX host layer uses beyond POSIX, tested for as the compiler
# sees the system with the build's own flags, into a header of the host
# layer alone: talvek/host_config.h. Each call tested for has a POSIX
# fallback in the source.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)
include(CheckStructHasMember)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)

# A stream whose writes go through a function of the program.
check_cxx_symbol_exists(fopencookie stdio.h TALVEK_HAVE_FOPENCOOKIE)
check_cxx_symbol_exists(funopen stdio.h TALVEK_HAVE_FUNOPEN)
# The affinity mask that taskset or a container sets.
check_cxx_source_compiles([=[
#include <sched.h>
int main() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}]=] TALVEK_HAVE_SCHED_GETAFFINITY)
# A descriptor table of a thread's own.
check_cxx_source_compiles([=[
#include <sched.h>
int main() { return unshare(CLONE_FILES); }
]=] TALVEK_HAVE_UNSHARE_FILES)
# Credentials of a thread's own: the kernel's capset gives the calling
# thread a copy of them.
check_cxx_source_compiles([=[
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
int main() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  return static_cast<int>(syscall(SYS_capget, &header, data) + syscall(SYS_capset, &header, data));
}]=] TALVEK_HAVE_CAPSET)
# Batches of opens, reads and closes in one call each, none waiting on the
# disk: io_uring's openat2 with RESOLVE_CACHED and reads with RWF_NOWAIT.
check_cxx_source_compiles([=[
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
int main() {
  io_uring_params params{};
  io_uring_sqe sqe{};
  sqe.opcode = IORING_OP_OPENAT2;
  sqe.rw_flags = RWF_NOWAIT;
  open_how how{0, 0, RESOLVE_CACHED};
  return static_cast<int>(syscall(SYS_io_uring_setup, 1U, &params) +
                          syscall(SYS_io_uring_enter, 0, 0U, 0U, IORING_ENTER_GETEVENTS, nullptr, 0)) +
         sqe.opcode + static_cast<int>(how.resolve);
}]=] TALVEK_HAVE_IO_URING)
# A directory whose positions are its names' hashes in their order (ext4's
# index), read as 64-bit positions: a process of 64-bit words, so that
# the kernel gives it the whole hash.
check_cxx_source_compiles([=[
#include <dirent.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
static_assert(sizeof(long) == 8 && sizeof(off_t) == 8 && sizeof(dirent::d_off) == 8);
int main() {
  int flags = 0;
  dirent entries[2];
  struct statfs fs {};
  return fstatfs(0, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC &&
                 ioctl(0, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL) != 0
             ? static_cast<int>(syscall(SYS_getdents64, 0, entries, sizeof entries))
             : 0;
}]=] TALVEK_HAVE_HASH_ORDERED_DIRECTORIES)
# A lookup of a name through the caches alone (openat2's RESOLVE_CACHED),
# and the file system's type by its magic number.
check_cxx_source_compiles([=[
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
int main() {
  open_how how{O_PATH | O_CLOEXEC, 0, RESOLVE_CACHED};
  struct statfs fs {};
  return fstatfs(0, &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC)
             ? static_cast<int>(syscall(SYS_openat2, AT_FDCWD, "x", &how, sizeof how)) +
                   posix_fadvise(0, 0, 1, POSIX_FADV_WILLNEED)
             : 0;
}]=] TALVEK_HAVE_CACHED_LOOKUP)
# A wait on an address in the kernel.
check_cxx_source_compiles([=[
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
int main() {
  unsigned word = 0;
  return static_cast<int>(syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0) +
                          syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0));
}]=] TALVEK_HAVE_FUTEX)
# The stack size of the threads to come, as a default attribute.
check_cxx_source_compiles([=[
#include <pthread.h>
int main() {
  pthread_attr_t attr;
  return pthread_getattr_default_np(&attr) == 0 && pthread_setattr_default_np(&attr) == 0;
}]=] TALVEK_HAVE_PTHREAD_DEFAULT_ATTR)
# A terminal mode's line discipline.
check_struct_has_member("struct termios" c_line termios.h TALVEK_HAVE_TERMIOS_C_LINE
  LANGUAGE CXX)
# The type of a file system: a number that Linux's headers name, or the
# name that the BSDs and macOS give (NetBSD in statvfs).
check_include_file_cxx(linux/magic.h TALVEK_HAVE_LINUX_MAGIC_H)
check_cxx_source_compiles([=[
#include <sys/vfs.h>
int main() {
  struct statfs fs {};
  return fstatfs(0, &fs) == 0 ? static_cast<int>(fs.f_type) : 0;
}]=] TALVEK_HAVE_STATFS_F_TYPE)
check_struct_has_member("struct statfs" f_fstypename "sys/param.h;sys/mount.h"
  TALVEK_HAVE_STATFS_F_FSTYPENAME LANGUAGE CXX)
check_struct_has_member("struct statvfs" f_fstypename sys/statvfs.h
  TALVEK_HAVE_STATVFS_F_FSTYPENAME LANGUAGE CXX)

set(TALVEK_HOST_CONFIG_DIR ${CMAKE_BINARY_DIR}/host_config)
unset(CMAKE_REQUIRED_DEFINITIONS)

configure_file(${CMAKE_CURRENT_LIST_DIR}/host_config.h.in
  ${TALVEK_HOST_CONFIG_DIR}/talvek/host_config.h)
