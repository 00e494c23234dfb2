// Host layer, header files: reading the first bytes of a found file.
#ifndef TALVEK_HOST_READ_H
#define TALVEK_HOST_READ_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvek {

// Results of read_file_start.
constexpr int read_done = 0;
constexpr int read_cannot_open = -1;  // exists, but could not be read
constexpr int read_gone = -2;         // vanished before it was looked at

// Reads up to len bytes from the start of the named file into buf, which
// the caller has zeroed, without ever blocking and only from a regular
// file, and gives the file's size. Returns read_done, read_cannot_open or
// read_gone.
int read_file_start(const std::string& name, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize);

// Test seam: when set, called with each name just before its header file
// is opened, so that a test can change the file at exactly that moment.
using before_open_hook = void (*)(const std::string& name);
void set_before_open_hook(before_open_hook hook) noexcept;

}  // namespace talvek

#endif
