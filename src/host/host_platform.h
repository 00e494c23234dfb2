// Host layer, what its platform-free parts ask of each platform's
// implementation. Only the host layer includes this.
#ifndef TALVEK_HOST_PLATFORM_H
#define TALVEK_HOST_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "report_rules.h"
#include "talvek/host_dir.h"
#include "talvek/host_read.h"
#include "talvek/host_report.h"

namespace talvek {

// The standard streams as the platform sets them up for a run.
struct standard_streams {
  std::FILE* output;
  std::FILE* errors;
  bool output_unbuffered;  // a terminal, a console, or written straight to its descriptor
};

// The platform's part of prepare_standard_streams: the standard
// descriptors, the streams on them and what the system does to a write.
// Throws std::bad_alloc when there is no memory for the streams.
standard_streams open_standard_streams();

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

// Gives the calling helper thread a descriptor table and credentials of
// its own where the system can, so that its opens and closes take no lock
// and touch no count that the other threads take.
void use_own_descriptors_and_credentials() noexcept;

// The warming of the caches ahead of the header reads.
// Whether files made one after the other lie near each other both in their
// numbers and on the disk, on the file system of the current directory,
// and a warm-up's descriptors are plentiful beside the scan's own.
bool file_numbers_follow_the_disk() noexcept;
// Whether the name leads to a file through the caches alone; true where the
// system cannot tell.
bool name_in_the_caches(const found_name& file) noexcept;
// Brings the file's inode and its start into the caches, the latter
// without waiting for the disk; never blocks in the open.
void warm_file(const found_name& file) noexcept;

// True under a limit on address space or data.
bool memory_limited() noexcept;

// Calls the test seam's hook, if one is set, with the name of a header
// file about to be opened.
void about_to_open(std::string_view name);

// The report file's primitives. Those given the name take it as the
// command line gave it; none that runs once the file is open allocates.

// How a call on a file failed.
// would_block: a batch of calls could not make it without waiting; it is
// made again on its own.
enum class file_failure {
  none,
  not_found,
  exists,
  no_descriptor,
  would_block,
  out_of_memory,
  other
};

// What a call's outcome comes to: one value when it succeeded, one when the
// system ran out of memory, one for every other failure.
template <typename Outcome>
constexpr Outcome outcome_of(file_failure failure, Outcome succeeded, Outcome out_of_memory,
                             Outcome failed) noexcept {
  switch (failure) {
    case file_failure::none:
      return succeeded;
    case file_failure::out_of_memory:
      return out_of_memory;
    case file_failure::not_found:
    case file_failure::exists:
    case file_failure::no_descriptor:
    case file_failure::would_block:
    case file_failure::other:
      break;
  }
  return failed;
}

// A file opened for reading, or why it could not be.
struct read_handle {
  file_handle handle = no_file_handle;
  file_failure failure = file_failure::none;
};

// One read: how many bytes (0 at the file's end), or why it failed.
struct part_read {
  std::size_t got = 0;
  file_failure failure = file_failure::none;
};

// Reads into out from the file's byte at offset, a signal's interruption
// retried.
part_read read_at(file_handle file, std::int64_t offset, std::span<std::byte> out) noexcept;

// Up to out.size() of the file's first bytes, fewer only where the file
// ends; a failure also after some bytes. The one loop over read_at.
part_read read_prefix(file_handle file, std::span<std::byte> out) noexcept;

// The header files' primitives, beneath the one decision of
// read_file_start.

// What the system tells of a header file.
enum class header_file_kind { regular, not_a_file, unknown, out_of_memory };
struct header_look {
  header_file_kind kind = header_file_kind::unknown;
  std::int64_t size = 0;
};

// Opens a match for reading, without ever blocking: not_found when the
// name leads nowhere, no_descriptor for want of a descriptor.
read_handle open_header_file(const found_name& file) noexcept;

// What the opened file is: not_a_file for whatever cannot hold a picture
// (a directory, a FIFO, a device).
header_look look_at_open_file(file_handle file) noexcept;

// What the match's name leads to, where the system can tell.
header_look look_at_name(const found_name& file) noexcept;

struct open_attempt {
  opened_file file;
  file_failure failure = file_failure::none;
};

// The final component of the name as the system opens it, in UTF-8.
std::string final_component(const char* name);

// True when something is at the name (a dangling link too) that is not a
// directory, which the opening fails on later.
bool is_there(const char* name);

// Opens what is at the name for writing: never waiting for a FIFO's
// reader, never making a terminal the controlling one, never a directory.
open_attempt open_existing(const char* name);

// Creates a new file at the name for writing, never through a link and
// never over whatever appeared there meanwhile (failure exists).
open_attempt create_new(const char* name);

// What the system tells of the opened file: all but created and its
// first bytes.
file_description describe(const opened_file& file) noexcept;

// The system's batches of header files' calls: each batch of opens, of
// reads and of closes made in one call, none of them waiting on the disk
// (would_block instead). Each gives false when the batch as a whole
// failed, so that the caller makes the calls itself.
class call_ring {
 public:
  call_ring() = default;
  virtual ~call_ring() = default;
  call_ring(const call_ring&) = delete;
  call_ring& operator=(const call_ring&) = delete;
  call_ring(call_ring&&) = delete;
  call_ring& operator=(call_ring&&) = delete;

  // As open_header_file for each file.
  virtual bool open_all(std::span<const found_name> files, std::span<read_handle> out) noexcept = 0;
  // One read_at from the start of each file given (no_file_handle: none).
  virtual bool read_all(std::span<const file_handle> files,
                        std::span<const std::span<std::byte>> into,
                        std::span<part_read> out) noexcept = 0;
  virtual bool close_all(std::span<const file_handle> files) noexcept = 0;
};

// The most calls of one batch.
constexpr std::size_t ring_batch = 64;

// A ring of batches for the calling thread, or none where the system
// gives none (refused, too old, out of memory).
std::unique_ptr<call_ring> make_call_ring() noexcept;

// Reads each file's start into its buffer, zeroed by the caller, as
// read_file_start does, its calls made in batches through the ring; at
// most ring_batch files.
void read_file_starts(call_ring& ring, std::span<const found_name> files,
                      std::span<const std::span<unsigned char>> buffers,
                      std::span<header_read> results);

// A reading handle of its own to the opened report file, whose handle is
// write-only: the same file, never another that the name leads to by now.
read_handle reopen_for_reading(const char* name, const opened_file& file) noexcept;

// Empties the file through its handle.
file_failure truncate_file(const opened_file& file) noexcept;

// A stream, or the failure that left the file without one.
struct made_stream {
  std::FILE* stream = nullptr;
  file_failure failure = file_failure::none;
};

// A binary stream that writes to the file. The stream holds the file from
// then on, through file (whose handle may change); on a failure the file is
// as it was.
made_stream make_stream(opened_file& file) noexcept;

// Removes a file that this run created while it is still as it was made,
// of this size, and the name still leads to it.
void remove_if_still_ours(const char* name, const opened_file& file, std::int64_t size) noexcept;

void close_file(const opened_file& file) noexcept;

}  // namespace talvek

#endif
