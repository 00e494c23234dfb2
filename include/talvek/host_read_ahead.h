// Host layer, header reads ahead of the scan: a small pool of helper
// threads reads the headers of one pattern's matches in their order while
// the scan takes the results one by one on its own thread.
#ifndef TALVEK_HOST_READ_AHEAD_H
#define TALVEK_HOST_READ_AHEAD_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "talvek/host_dir.h"
#include "talvek/host_read.h"

namespace talvek {

struct batches;
class call_ring;

// The size of a cache line on the processors that the program runs on.
constexpr std::size_t cache_line = 64;

// The most header bytes that one read ahead holds.
constexpr std::size_t read_ahead_bytes = 128;

// How a scan's reads are shared out: fewer matches than the threshold stay
// on the scan's thread. The others start with threads helpers (none: the
// scan's thread reads), and more, up to most_threads, while the reads wait
// on the disk.
struct read_ahead_plan {
  std::size_t threshold = 0;
  unsigned threads = 0;
  unsigned most_threads = 0;
};

// The plan for this process: measured defaults, from the CPUs the process
// may run on, unless a test has set one.
read_ahead_plan current_read_ahead_plan();

// Test seam: the plan of every scan from now on, so that a test can force
// the plain or the parallel path.
void set_read_ahead_plan(const read_ahead_plan& plan) noexcept;

// Test seam: when set, called on the scan's thread each time it is about to
// sleep until a helper has read the header that it waits for, after it has
// told the helpers so; read_done tells whether that read is done, so that
// a test can let the helper finish and wake it before the sleep begins.
using before_scan_sleeps_hook = void (*)(const std::function<bool()>& read_done);
void set_before_scan_sleeps_hook(before_scan_sleeps_hook hook) noexcept;

// The reads of one search's matches. Each take() gives what
// read_file_start gives for the search's current match, as if it were read
// at that moment on the scan's thread: a read that ran out of descriptors
// on a helper is done again there. Matches are taken in order, each once.
// The helpers are stopped and joined when it ends, however the scan ends.
// The padding is the point: the words that the threads share each keep a
// cache line of their own.
class header_reads {  // NOLINT(clang-analyzer-optin.performance.Padding)
 public:
  // The search's matches must stay unchanged while the reads last;
  // len <= read_ahead_bytes.
  header_reads(const ffblk_t& search, std::size_t len);
  ~header_reads();
  header_reads(const header_reads&) = delete;
  header_reads& operator=(const header_reads&) = delete;
  header_reads(header_reads&&) = delete;
  header_reads& operator=(header_reads&&) = delete;

  // The current match's read into buf, zeroed by the caller, of the
  // length given at the start.
  header_read take(std::span<unsigned char> buf);

 private:
  struct slot {
    std::atomic<std::uint32_t> filled_for{0};  // the index read into it, plus 1
    header_read result;
    std::array<unsigned char, read_ahead_bytes> bytes{};
  };

  void use_ring();
  void start_helpers(unsigned count);
  void advance_limit(std::size_t done) noexcept;
  void adapt();
  void stop_helpers() noexcept;
  void help();
  bool wait_for_room(std::size_t index) noexcept;
  void fill(std::size_t index);
  void fill_run(call_ring& ring, std::size_t index, std::size_t count);
  void publish(std::size_t index);
  header_read read_here(std::size_t index, std::span<unsigned char> buf);
  header_read read_batched(std::size_t index, std::span<unsigned char> buf);
  bool claimed_here(std::size_t index);
  header_read take_filled(std::size_t index, std::span<unsigned char> buf);
  void wait_filled(std::size_t index);

  const ffblk_t& search_;
  const std::vector<found_name>& names_;
  std::size_t len_;
  // The scan's thread only: how many matches have been taken.
  std::size_t taken_ = 0;
  unsigned most_threads_ = 0;
  unsigned disk_batches_ = 0;  // batches in a row that waited on the disk
  // How long the scan's thread waited for reads in the current batch.
  std::chrono::steady_clock::duration waited_{};
  std::size_t limit_moved_at_ = 0;  // the slots done with when the limit last moved
  // Without helpers, the scan's thread reads its matches in batches
  // through a ring of its own, where the system gives one.
  std::unique_ptr<batches> batches_;

  // Every helper claims its reads here, and every fill looks at the words
  // below: each on a cache line of its own, so that the claims do not
  // take the line of the others from the reads that look at them.
  alignas(cache_line) std::atomic<std::size_t> next_{0};  // the next index to read
  // Helpers read below the limit; those above it sleep on it, counted in
  // waiting_for_room_. A counter and the word it guards are each stored,
  // then the other loaded, in one total order (seq_cst): a sleeper and
  // the thread that changes the word never both miss each other.
  alignas(cache_line) std::atomic<std::uint32_t> limit_{0};
  std::atomic<std::uint32_t> waiting_for_room_{0};
  // The ticket of the slot that the scan's thread waits for, or 0: with the
  // slot's ticket, as with the limit and its count.
  std::atomic<std::uint32_t> awaited_{0};
  // The scan's thread sleeps on it; the helper that fills the awaited slot
  // moves it on.
  std::atomic<std::uint32_t> scan_woken_{0};
  alignas(cache_line) std::vector<slot> slots_;  // a ring: index % size
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace talvek

#endif
