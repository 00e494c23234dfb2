// Host layer, header files: reading the first bytes of a found file.
#ifndef TALVEK_HOST_READ_H
#define TALVEK_HOST_READ_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "talvek/host_dir.h"

namespace talvek {

// How the read of a header file ended.
enum class read_outcome {
  done,
  failed,  // exists, but its header could not be read
  // Vanished since the search, or no longer a regular file (a directory, a
  // FIFO or a device has taken the name): not listed.
  gone,
  // Failed for want of a file descriptor (EMFILE, ENFILE): a failure that a
  // thread holding fewer descriptors may do again.
  no_descriptor,
  out_of_memory,  // the kernel's: the run's out-of-memory end
};

// A header read's outcome, and the file's size where it could be had.
struct header_read {
  read_outcome outcome = read_outcome::done;
  std::int64_t filesize = 0;
};

// Reads up to buf.size() bytes from the start of the named file into buf,
// which the caller has zeroed, without ever blocking and only from a
// regular file that is not empty.
header_read read_file_start(const found_name& file, std::span<unsigned char> buf);

// Test seam: when set, called with each name just before its header file
// is opened, on the thread that opens it, so that a test can change the
// file at exactly that moment.
using before_open_hook = void (*)(const std::string& name);
void set_before_open_hook(before_open_hook hook) noexcept;

}  // namespace talvek

#endif
