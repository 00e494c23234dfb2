// Host layer on POSIX: what the read-ahead asks of the system. The calls
// beyond POSIX are glibc's; elsewhere the POSIX fallbacks serve.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstddef>

#include "host_platform.h"

namespace talvek {

namespace {

// A helper needs little stack: a name, one header and a few calls. With the
// default, as large as the stack limit (often 8 MiB), a run that fits a low
// address-space limit on one thread would run out of memory with many.
// (ThreadSanitizer's runtime refuses to start a thread on 256 KiB.)
constexpr std::size_t helper_stack_size = std::size_t{1024} << 10U;

unsigned online_cpus() noexcept {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

}  // namespace

// The affinity mask as taskset or a container set it, where the system
// tells it; else every CPU online.
unsigned usable_cpus() noexcept {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
#endif
  return online_cpus();
}

// std::thread takes no attributes; the process's defaults apply to it, and
// the helpers are the only threads this program starts. Without glibc's
// default attributes the system's own default (512 KiB on macOS, 2 MiB on
// the BSDs) is small enough.
void use_small_thread_stacks() noexcept {
#ifdef __GLIBC__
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

// Under a limit on address space or data the scan stays on its own thread:
// however small, the helpers' stacks and slots could take the room that the
// list needs, and a run that fits on one thread would run out of memory.
bool memory_limited() noexcept {
#ifdef RLIMIT_AS
  constexpr int limits[] = {RLIMIT_AS, RLIMIT_DATA};
#else
  constexpr int limits[] = {RLIMIT_DATA};
#endif
  return std::any_of(std::begin(limits), std::end(limits), [](int resource) {
    rlimit rl{};
    return getrlimit(resource, &rl) != 0 || rl.rlim_cur != RLIM_INFINITY;
  });
}

}  // namespace talvek
