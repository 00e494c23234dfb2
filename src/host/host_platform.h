// Host layer, what its platform-free parts ask of each platform's
// implementation. Only the host layer includes this.
#ifndef TALVEK_HOST_PLATFORM_H
#define TALVEK_HOST_PLATFORM_H

#include <cstdint>
#include <string>
#include <string_view>

#include "talvek/host_dir.h"

namespace talvek {

// The one reading of the current directory: each regular file whose name
// matches a picture pattern goes into the share of its kind, in any order.
// A failure is noted in ffblk.directory_failed; the kernel running out of
// memory throws std::bad_alloc.
void share_out(ffblk_t& ffblk);

// The CPUs this process may run on, as an affinity mask or a container
// sets them; at least 1.
unsigned usable_cpus() noexcept;

// Makes the threads started from now on take small stacks where the
// system's default would be large.
void use_small_thread_stacks() noexcept;

// True under a limit on address space or data.
bool memory_limited() noexcept;

// Calls the test seam's hook, if one is set, with the name of a header
// file about to be opened.
void about_to_open(const std::string& name);

// Whether a file may become the report, told by its first bytes (as many
// as report_start has, fewer only where the file ends) and its size: an
// empty file, or an earlier report, which begins with report_start.
bool may_replace(std::string_view first_bytes, std::int64_t size,
                 std::string_view report_start) noexcept;

// How an opened file is taken as the report: truncated (an empty file, an
// earlier report), written as it is (a FIFO, a device), refused as holding
// data, unusable, or not to be told for want of memory.
enum class use_as { truncated, written_as_is, refused, unusable, out_of_memory };

// What open_report_file gives for a file that is not taken (neither
// truncated nor written as it is).
int refusal_result(use_as use) noexcept;

}  // namespace talvek

#endif
