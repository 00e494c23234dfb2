// Host layer, the key wait of the screen pause.
#ifndef TALVEK_HOST_KEY_WAIT_H
#define TALVEK_HOST_KEY_WAIT_H

namespace talvek {

// Shows prompt on standard output and waits for one key press, the
// terminal in a mode of its own and never left changed: put back on every
// ending signal and after the wait only if still in the wait's mode, taken
// again after a stop only if in the mode it found (see each platform's
// implementation for the rules).
void wait_for_key(const char* prompt);

}  // namespace talvek

#endif
