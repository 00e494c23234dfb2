// Host layer on POSIX: what the read-ahead asks of the system. Where the
// system lacks a call beyond POSIX, the POSIX fallback serves.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "talvek/host_config.h"

#if TALVEK_HAVE_SCHED_GETAFFINITY || TALVEK_HAVE_UNSHARE_FILES
#include <sched.h>
#endif
#if TALVEK_HAVE_CAPSET
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "host_platform.h"
#include "sanitizer.h"

// ThreadSanitizer models one descriptor table per process: two helpers'
// descriptors of one number, each in a table of its own, show there as a
// race on one descriptor (an open on one helper, a read or a close of
// another file on another). In its build the helpers keep the process's
// table, and its checks of the descriptors stay true.
#if defined(TALVEK_THREAD_SANITIZER)
#define TALVEK_ONE_DESCRIPTOR_TABLE
#endif

namespace talvek {

namespace {

// Where the system does not tell (POSIX leaves the name out), one.
unsigned online_cpus() noexcept {
#ifdef _SC_NPROCESSORS_ONLN
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
#else
  return 1U;
#endif
}

// The address space or data that a run with helpers takes at most, with
// room to spare: their stacks, their slots and the list. Below it, the
// helpers could take the room that a run on one thread would fit in.
constexpr rlim_t room_for_helpers = rlim_t{1} << 30U;

}  // namespace

// The affinity mask as taskset or a container set it, where the system
// tells it; else every CPU online.
unsigned usable_cpus() noexcept {
#if TALVEK_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
#endif
  return online_cpus();
}

// std::thread takes no attributes; the process's defaults apply to it, and
// the helpers are the only threads this program starts. Without default
// attributes to set, the system's own default stack (512 KiB on macOS,
// 2 MiB on the BSDs) is small enough.
void use_small_thread_stacks() noexcept {
#if TALVEK_HAVE_PTHREAD_DEFAULT_ATTR
  // A helper needs little stack: a name, one header and a few calls. With
  // glibc's default, as large as the stack limit (often 8 MiB), a run that
  // fits a low address-space limit on one thread would run out of memory
  // with many. (ThreadSanitizer's runtime refuses to start a thread on
  // 256 KiB.)
  constexpr std::size_t helper_stack_size = std::size_t{1024} << 10U;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) {
    return;
  }
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && size > helper_stack_size) {
    pthread_attr_setstacksize(&attr, helper_stack_size);
    pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
#endif
}

// In one table, every open and close takes the table's lock: with many
// helpers, most of their time went there. The helper's own table starts as
// a copy of the process's, so the descriptors open now are open in it too,
// under the same limit (ulimit -n) as any table, and it ends with the
// thread. The helper opens by name in the process's current directory,
// which it still shares. Where the call fails (the kernel out of memory, a
// sandbox that refuses it) the helper reads as well in the shared table.
//
// Likewise every open takes a reference to the opener's credentials and
// every close gives it back: threads that share them contend for that
// count. Setting the thread's capabilities to what they are gives it a
// copy of its own, the same in every right; where that is refused it
// keeps the shared ones.
void use_own_descriptors_and_credentials() noexcept {
#if TALVEK_HAVE_UNSHARE_FILES && !defined(TALVEK_ONE_DESCRIPTOR_TABLE)
  unshare(CLONE_FILES);
#endif
#if TALVEK_HAVE_CAPSET
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) == 0) {
    syscall(SYS_capset, &header, data);
  }
#endif
}

// Only a limit below what a run with helpers needs keeps the scan on its
// own thread: a finite limit alone is no sign (FreeBSD's default data
// limit is 32 GiB).
bool memory_limited() noexcept {
#ifdef RLIMIT_AS
  constexpr int limits[] = {RLIMIT_AS, RLIMIT_DATA};
#else
  constexpr int limits[] = {RLIMIT_DATA};
#endif
  return std::any_of(std::begin(limits), std::end(limits), [](int resource) {
    rlimit rl{};
    return getrlimit(resource, &rl) != 0 ||
           (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < room_for_helpers);
  });
}

}  // namespace talvek
