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

#include <pthread.h>

#include <array>
#include <functional>

namespace talvek {

namespace {

// Words share a few sleeping places by their address; every wake wakes all
// of one place's sleepers, so that none meant for another word is taken.
struct sleeping_place {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t woken = PTHREAD_COND_INITIALIZER;
};

std::array<sleeping_place, 16> places;

sleeping_place& place_of(const std::atomic<std::uint32_t>& word) noexcept {
  return places[std::hash<const void*>{}(&word) % places.size()];
}

}  // namespace

void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept {
  sleeping_place& place = place_of(word);
  pthread_mutex_lock(&place.mutex);
  if (word.load() == old) {
    pthread_cond_wait(&place.woken, &place.mutex);
  }
  pthread_mutex_unlock(&place.mutex);
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept { wake_all(word); }

void wake_all(std::atomic<std::uint32_t>& word) noexcept {
  sleeping_place& place = place_of(word);
  pthread_mutex_lock(&place.mutex);
  pthread_cond_broadcast(&place.woken);
  pthread_mutex_unlock(&place.mutex);
}

}  // namespace talvek

#endif
