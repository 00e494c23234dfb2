// Host layer on Windows, sleeping until a word changes: the system's wait
// on an address (Windows 8 and later), never the C++ library's
// std::atomic::wait, which mingw-w64's libstdc++ builds on a condition
// variable that its notify signals without the mutex, losing wakes.
#include <windows.h>

#include "host_wait.h"

namespace talvek {

// The result is not looked at: the word is, by the caller.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept {
  WaitOnAddress(&word, &old, sizeof old, INFINITE);
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept { WakeByAddressSingle(&word); }

void wake_all(std::atomic<std::uint32_t>& word) noexcept { WakeByAddressAll(&word); }

}  // namespace talvek
