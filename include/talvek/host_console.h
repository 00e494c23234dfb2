// Host layer, console: the standard streams and the key wait of the screen
// pause.
#ifndef TALVEK_HOST_CONSOLE_H
#define TALVEK_HOST_CONSOLE_H

#include <cstdio>

namespace talvek {

// Shows prompt on standard output and waits for one key press: in a mode
// of its own (no echo, no Enter) as the terminal's foreground job, in the
// terminal's mode as it is when standard output is a pipe or a socket,
// which also ends the wait when its reader has gone. The terminal is never
// left changed (see host_console.cpp for the rules).
void wait_for_key(const char* prompt);

// Sets up the standard streams for a run: closed descriptors 0-2 held by
// placeholders that fail as a closed descriptor would, standard output and
// the error stream writing through a function that waits (poll) where a
// non-blocking descriptor is full, standard output unbuffered on a
// terminal, SIGPIPE at its default and SIGXFSZ ignored, so that a file-size
// limit is a failed write that the run reports.
void prepare_standard_streams();

// Writes an error message, standard output flushed first so that the
// texts keep their order.
void write_error(const char* message);

// Flushes and closes a stream; false if any write to it failed.
bool close_stream(std::FILE* stream);

}  // namespace talvek

#endif
