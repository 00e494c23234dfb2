// The host layer: directory search, header file access, console key wait
// and the standard streams, on Linux.
#ifndef TALVEK_HOST_H
#define TALVEK_HOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "talvek/run_state.h"

namespace talvek {

// The patterns of the three picture kinds, in the order of the scans.
constexpr std::array<const char*, 3> picture_patterns{"*.gif", "*.pcx", "*.puz"};

// True when name matches pattern "*.ext": it ends in .ext in any letter
// case and is not hidden (does not begin with '.').
bool name_matches(std::string_view name, std::string_view pattern) noexcept;

// Starts a search of the current directory for regular files (symbolic
// links followed) matching pattern. Returns 0 with the first match in
// ffblk.ff_name, or -1 when nothing matches. Matches come in the listing's
// name order, names equal in it in byte order: the same on every filesystem.
// The picture patterns share one reading of the directory (see ffblk_t).
int find_first(const char* pattern, ffblk_t& ffblk);
// Returns 0 with the next match in ffblk.ff_name, or -1 when there is none.
int find_next(ffblk_t& ffblk);

// Reads up to len bytes from the start of the named file into buf, which
// the caller has zeroed, without ever blocking and only from a regular
// file, and gives the file's size. Returns done, cannot_open or gone.
int read_file_start(const std::string& name, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize);

// Test seam: when set, called with each name just before its header file
// is opened, so that a test can change the file at exactly that moment.
using before_open_hook = void (*)(const std::string& name);
void set_before_open_hook(before_open_hook hook) noexcept;

// Shows prompt on standard output and waits for one key press, the
// terminal in a mode of its own and never left changed: put back on every
// ending signal and after the wait only if still in the wait's mode, taken
// again after a stop only if in the mode it found (see host_console.cpp for
// the rules).
void wait_for_key(const char* prompt);

// Sets up the standard streams for a run: closed descriptors 0-2 held by
// placeholders that fail as a closed descriptor would, standard output and
// the error stream writing through a function that waits (poll) where a
// non-blocking descriptor is full, standard output unbuffered on a
// terminal, SIGPIPE at its default.
void prepare_standard_streams();

// Results of create_report_file.
constexpr int report_opened = 0;
constexpr int report_cannot_create = -1;
constexpr int report_is_picture = -2;

// Creates (or truncates) the report file for binary writing, on a
// descriptor above 2. An existing file whose name matches a picture
// pattern is never touched.
int create_report_file(const char* name, std::FILE*& out_fptr);

// Writes an error message, standard output flushed first so that the
// texts keep their order.
void write_error(const char* message);

// Flushes and closes a stream; false if any write to it failed.
bool close_stream(std::FILE* stream);

}  // namespace talvek

#endif
