// Host layer, console: the standard streams and the key wait of the screen
// pause.
#ifndef TALVEK_HOST_CONSOLE_H
#define TALVEK_HOST_CONSOLE_H

#include <cstdio>

namespace talvek {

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
// terminal, SIGPIPE at its default and SIGXFSZ ignored, so that a file-size
// limit is a failed write that the run reports. Throws std::bad_alloc
// when there is no memory for the streams.
void prepare_standard_streams();

// Writes an error message, standard output flushed first so that the
// texts keep their order.
void write_error(const char* message);

// Flushes and closes a stream; false if any write to it failed.
bool close_stream(std::FILE* stream);

}  // namespace talvek

#endif
