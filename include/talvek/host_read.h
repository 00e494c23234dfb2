// Host layer, header files: reading the first bytes of a found file.
#ifndef TALVEK_HOST_READ_H
#define TALVEK_HOST_READ_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "talvek/host_dir.h"

namespace talvek {

// Results of read_file_start.
constexpr int read_done = 0;
constexpr int read_failed = -1;  // exists, but its header could not be read
// Vanished since the search, or no longer a regular file (a directory, a
// FIFO or a device has taken the name): not listed.
constexpr int read_gone = -2;
// Failed for want of a file descriptor (EMFILE, ENFILE): a read_failed that
// a thread holding fewer descriptors may do again.
constexpr int read_no_descriptor = -3;

// Reads up to len bytes from the start of the named file into buf, which
// the caller has zeroed, without ever blocking and only from a regular
// file that is not empty, and gives the file's size where it can be had.
// Returns read_done, read_failed, read_no_descriptor or read_gone. The
// kernel running out of memory throws std::bad_alloc.
int read_file_start(const found_name& file, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize);

// Test seam: when set, called with each name just before its header file
// is opened, on the thread that opens it, so that a test can change the
// file at exactly that moment.
using before_open_hook = void (*)(const std::string& name);
void set_before_open_hook(before_open_hook hook) noexcept;

}  // namespace talvek

#endif
