// Host layer, sleeping until a word changes: the system's own wait on an
// address where it has one, else a condition variable. Only the host layer
// includes this.
#ifndef TALVEK_HOST_WAIT_H
#define TALVEK_HOST_WAIT_H

#include <atomic>
#include <cstdint>

namespace talvek {

// The word is handed to the system by its address, as a plain 32-bit word.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Blocks the calling thread in the kernel while word holds old, without
// spinning or yielding. It may return early (a signal, a wake meant for
// another word): the caller looks at what it waits for again.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept;

// Wakes one, or every, thread blocked in sleep_while on word. The caller
// changes the word first: the look at the word and the start of the sleep
// are one step, so a sleep that begins after the change does not block,
// and one that began before it is woken.
void wake_one(std::atomic<std::uint32_t>& word) noexcept;
void wake_all(std::atomic<std::uint32_t>& word) noexcept;

}  // namespace talvek

#endif
