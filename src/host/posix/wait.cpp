// Host layer on POSIX, sleeping until a word changes: a futex where the
// system has one, else a condition variable, which the waker signals with
// its mutex held so that no wake falls between a sleeper's look at the
// word and its sleep.
#include "talvek/host_config.h"

#if TALVEK_HAVE_FUTEX
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "host_wait.h"

#if TALVEK_HAVE_FUTEX

#include <climits>

namespace talvek {

// The result is not looked at: the word is, by the caller, whether the
// sleep ended by a wake, a signal or a word that had changed already.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace talvek

#else

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace talvek {

namespace {

// Words share a few sleeping places by their address; every wake wakes all
// of one place's sleepers, so that none meant for another word is taken.
struct sleeping_place {
  std::mutex mutex;
  std::condition_variable woken;
};

std::array<sleeping_place, 16> places;

sleeping_place& place_of(const std::atomic<std::uint32_t>& word) noexcept {
  return places[std::hash<const void*>{}(&word) % places.size()];
}

}  // namespace

void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept {
  sleeping_place& place = place_of(word);
  std::unique_lock<std::mutex> held(place.mutex);
  if (word.load() == old) {
    place.woken.wait(held);
  }
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept { wake_all(word); }

void wake_all(std::atomic<std::uint32_t>& word) noexcept {
  sleeping_place& place = place_of(word);
  const std::lock_guard<std::mutex> held(place.mutex);
  place.woken.notify_all();
}

}  // namespace talvek

#endif
