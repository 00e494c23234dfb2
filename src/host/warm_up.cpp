// Host layer, the caches warmed ahead of the header reads. The reads take
// each kind's matches in the listing's order, which is not the disk's:
// where the directory came from the disk, each would wait for a block
// anywhere on it. Files made one after the other have near numbers and
// near blocks, so the warm-up's threads open every match in the order of
// its number and ask for its start, the disk reads them nearly in its own
// order, and the header reads mostly find them in the caches. With the
// caches warm it would only do each open twice, and does not start.
#include "warm_up.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>

#include "host_platform.h"

namespace talvek {

namespace {

// Measured with cold runs beside bench/run (see bench/README.md): on 10^5
// pictures 32 threads did as well as 64. Below the read-ahead's threshold
// the threads' start costs more than they gain.
constexpr std::size_t least_matches = 256;
constexpr unsigned warm_threads = 32;
// The directory came from the disk when the names of at least half of
// these matches, spread over all of them, are missing from the caches.
constexpr std::size_t sampled = 16;

bool forced_uncached = false;
void (*before_warming)(std::string_view name) = nullptr;

std::size_t count_of(const std::vector<std::vector<found_entry>>& shares) noexcept {
  return std::accumulate(shares.begin(), shares.end(), std::size_t{0},
                         [](std::size_t sum, const auto& share) { return sum + share.size(); });
}

bool from_the_disk(const std::vector<std::vector<found_entry>>& shares,
                   std::size_t count) noexcept {
  if (forced_uncached) {
    return true;
  }
  const std::size_t step = std::max<std::size_t>(1, count / sampled);
  std::size_t looked = 0;
  std::size_t missing = 0;
  std::size_t at = 0;
  for (const auto& share : shares) {
    for (; at < share.size(); at += step) {
      ++looked;
      if (!name_in_the_caches(share[at].file)) {
        ++missing;
      }
    }
    at -= share.size();
  }
  return looked > 0 && 2 * missing >= looked;
}

}  // namespace

struct cache_warm_up {
  std::vector<found_entry> files;  // in the order of their numbers
  name_store names;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;

  void warm() noexcept {
    use_own_descriptors_and_credentials();
    for (std::size_t at = next.fetch_add(1, std::memory_order_relaxed);
         at < files.size() && !stopping.load(std::memory_order_relaxed);
         at = next.fetch_add(1, std::memory_order_relaxed)) {
      if (before_warming != nullptr) {
        before_warming(files[at].file.name);
      }
      warm_file(files[at].file);
    }
  }
};

void cache_warm_up_end::operator()(cache_warm_up* warm_up) const noexcept {
  warm_up->stopping.store(true, std::memory_order_relaxed);
  for (std::thread& thread : warm_up->threads) {
    thread.join();
  }
  delete warm_up;  // NOLINT(cppcoreguidelines-owning-memory): the deleter of its pointer
}

void set_warm_up_seam(bool names_uncached, void (*hook)(std::string_view name)) noexcept {
  forced_uncached = names_uncached;
  before_warming = hook;
}

// The warm-up is a gain only: without the memory or the threads for it the
// scan goes on as it would have without it.
cache_warm_up_ptr warm_up_caches(const std::vector<std::vector<found_entry>>& shares) {
  const std::size_t count = count_of(shares);
  if (count < least_matches || memory_limited() || !file_numbers_follow_the_disk() ||
      !from_the_disk(shares, count)) {
    return nullptr;
  }
  cache_warm_up_ptr warm_up;
  try {
    warm_up.reset(new cache_warm_up);  // NOLINT(cppcoreguidelines-owning-memory)
    warm_up->files.reserve(count);
    for (const auto& share : shares) {
      for (const found_entry& entry : share) {
        warm_up->files.push_back(entry);
        warm_up->files.back().file.name = warm_up->names.keep(entry.file.name);
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::sort(warm_up->files.begin(), warm_up->files.end(),
            [](const found_entry& a, const found_entry& b) { return a.file_id < b.file_id; });
  use_small_thread_stacks();
  try {
    warm_up->threads.reserve(warm_threads);
    for (unsigned i = 0; i < warm_threads; ++i) {
      warm_up->threads.emplace_back([at = warm_up.get()] { at->warm(); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: those started warm all.
  } catch (const std::bad_alloc&) {
  }
  return warm_up;
}

}  // namespace talvek
