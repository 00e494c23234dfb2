// Host layer, the key wait of the screen pause.
#ifndef TALVEK_HOST_KEY_WAIT_H
#define TALVEK_HOST_KEY_WAIT_H

namespace talvek {

// Shows prompt on standard output and waits for one key press: in a mode
// of its own (no echo, no Enter) as the terminal's foreground job, in the
// terminal's mode as it is when standard output is a pipe or a socket,
// which also ends the wait when its reader has gone. The terminal is never
// left changed (see each platform's implementation for the rules).
void wait_for_key(const char* prompt);

}  // namespace talvek

#endif
