// Host layer on Windows: what the read-ahead asks of the system.
#include <windows.h>

#include <bit>

#include "host_platform.h"

namespace talvek {

// The process's affinity mask, as start /affinity or a job sets it. A
// process on a machine of several processor groups runs in one of them,
// whose CPUs the mask holds.
unsigned usable_cpus() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0 ||
      process_mask == 0) {
    return 1;
  }
  return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
}

// Nothing to do: a thread's stack is only reserved address space, taken
// page by page as it is used, and the committed memory is all that a job's
// limit counts.
void use_small_thread_stacks() noexcept {}

// Nothing to do: the handle table is the process's.
void use_own_descriptors_and_credentials() noexcept {}

// Under a job's limit on memory the scan stays on its own thread: the
// helpers' stacks and slots could take the room that the list needs.
bool memory_limited() noexcept {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                nullptr) == 0) {
    return false;  // in no job
  }
  constexpr DWORD memory_limits = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY;
  return (limits.BasicLimitInformation.LimitFlags & memory_limits) != 0;
}

}  // namespace talvek
