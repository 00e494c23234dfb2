// Host layer, header reads ahead of the scan. The helpers claim the next
// name with one atomic counter and read into a ring of slots; the scan's
// thread takes the slots in order and moves the limit below which the
// helpers may read, so that the read-ahead, and its memory, stay bounded.
// Every wait sleeps in the kernel, and a thread is woken only when it is
// counted as sleeping, a few times per batch of reads, never per file.
#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "host_platform.h"
#include "host_wait.h"
#include "talvek/host_errors.h"
#include "talvek/host_read.h"
#include "talvek/host_read_ahead.h"

namespace talvek {

namespace {

// Measured with bench/run and alternating runs by hand (see
// bench/README.md). Below about 256 matches the helpers' start costs more
// than they gain. With a warm cache the reads are system-call time on the
// CPUs: 8 helpers did best on 2 and on 15 CPUs, on one CPU none (they only
// take turns with the scan). With a cold cache each read waits on the
// disk: 32 to 64 reads in flight did best on 1, 2 and 15 CPUs.
constexpr std::size_t default_threshold = 256;
constexpr unsigned warm_threads = 8;
constexpr unsigned cold_threads = 64;
// Slots a helper may run ahead by; each holds one header.
constexpr std::size_t slots_per_thread = 32;
// The limit moves once per this share of the ring taken, waking every
// helper waiting for room at once: each then has many reads to do before
// it sleeps again.
constexpr std::size_t limit_steps_per_ring = 4;
// The thread count is weighed once per batch of this many slots taken.
constexpr std::size_t growth_batch = 32;
constexpr unsigned growth_step = 16;
// Batches in a row that must have waited on the disk: one alone may be the
// process preempted, or a read of the directory's first blocks.
constexpr unsigned disk_batches = 4;
// A header read from the page cache, on one thread, takes about 7 µs. When
// the scan's thread waits about twice that for each read of a batch, on
// average, the reads wait on the disk: more of them should be in flight.
// (A single read's own time says less: with a warm cache, reads on many
// threads slow each other down in the kernel.)
constexpr auto disk_wait_per_read = std::chrono::microseconds(15);
// Batches of the scan's own reads pay for their ring from about this many
// matches on.
constexpr std::size_t least_batched = 32;
// The matches that a helper with a ring claims and reads at once: fewer
// than a helper's slots, so that the run always has room.
constexpr std::size_t helper_run = 16;
static_assert(helper_run < slots_per_thread && helper_run <= ring_batch);

// When the scan's thread has caught up with the helpers it waits for this
// many slots, not for each one: waking it for each would cost more.
constexpr std::size_t catch_up = 16;

std::optional<read_ahead_plan> forced_plan;
before_scan_sleeps_hook before_scan_sleeps = nullptr;

// Starts as for a warm cache; how long the scan waits tells when to grow.
read_ahead_plan measured_plan() noexcept {
  return {default_threshold, usable_cpus() < 2 ? 0U : warm_threads, cold_threads};
}

std::uint32_t ticket(std::size_t index) noexcept { return static_cast<std::uint32_t>(index + 1); }

}  // namespace

// The scan's own batch of reads: the matches from start on.
struct batches {
  std::unique_ptr<call_ring> ring;
  std::vector<std::array<unsigned char, read_ahead_bytes>> bytes;
  std::vector<header_read> reads;
  std::size_t start = 0;
};

read_ahead_plan current_read_ahead_plan() { return forced_plan.value_or(measured_plan()); }

void set_read_ahead_plan(const read_ahead_plan& plan) noexcept { forced_plan = plan; }

void set_before_scan_sleeps_hook(before_scan_sleeps_hook hook) noexcept {
  before_scan_sleeps = hook;
}

header_reads::header_reads(const ffblk_t& search, std::size_t len)
    : search_(search), names_(search.matches), len_(len) {
  const read_ahead_plan plan = current_read_ahead_plan();
  // The slots are told apart by 32-bit tickets, the size of the word that
  // the systems' waits take.
  constexpr std::size_t most_names = std::numeric_limits<std::uint32_t>::max() / 2;
  most_threads_ = std::max(plan.threads, plan.most_threads);
  if (most_threads_ == 0 || names_.size() < std::max<std::size_t>(plan.threshold, 2) ||
      names_.size() > most_names || memory_limited()) {
    most_threads_ = 0;
    use_ring();
    return;
  }
  use_ring();
  try {
    slots_ = std::vector<slot>(slots_per_thread * most_threads_);
    helpers_.reserve(most_threads_);
  } catch (const std::bad_alloc&) {
    // The helpers are a gain only: where the run has no room for them, the
    // scan reads as it would have without them.
    std::vector<slot>().swap(slots_);
    most_threads_ = 0;
    return;
  }
  use_small_thread_stacks();
  start_helpers(plan.threads);
}

header_reads::~header_reads() { stop_helpers(); }

void header_reads::use_ring() {
  if (names_.size() < least_batched) {
    return;
  }
  std::unique_ptr<call_ring> ring = make_call_ring();
  if (ring) {
    batches_ = std::make_unique<batches>();
    batches_->ring = std::move(ring);
  }
}

void header_reads::start_helpers(unsigned count) {
  advance_limit(taken_);
  try {
    for (unsigned i = 0; i < count; ++i) {
      helpers_.emplace_back([this] { help(); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the scan goes on with those it has, or
    // on its own thread.
    most_threads_ = static_cast<unsigned>(helpers_.size());
  } catch (const std::bad_alloc&) {
    most_threads_ = static_cast<unsigned>(helpers_.size());
  }
}

// Room up to a ring's length past the slots done with: those below done.
void header_reads::advance_limit(std::size_t done) noexcept {
  limit_moved_at_ = done;
  limit_.store(static_cast<std::uint32_t>(done + slots_.size()));
  if (waiting_for_room_.load() != 0) {
    wake_all(limit_);
  }
}

void header_reads::stop_helpers() noexcept {
  stopping_.store(true, std::memory_order_release);
  limit_.store(std::numeric_limits<std::uint32_t>::max());
  wake_all(limit_);
  for (std::thread& helper : helpers_) {
    helper.join();
  }
  helpers_.clear();
  most_threads_ = 0;
}

// With a ring of its own, a helper claims a run of matches at once and
// reads them in one batch; the room for the whole run is there whenever
// the scan waits for its first, as the ring of slots is longer than a run.
void header_reads::help() {
  use_own_descriptors_and_credentials();
  const std::unique_ptr<call_ring> ring = make_call_ring();
  const std::size_t run = ring ? helper_run : 1;
  while (!stopping_.load(std::memory_order_acquire)) {
    const std::size_t index = next_.fetch_add(run, std::memory_order_acq_rel);
    if (index >= names_.size()) {
      return;
    }
    const std::size_t count = std::min(run, names_.size() - index);
    if (!wait_for_room(index + count - 1)) {
      return;
    }
    if (ring) {
      fill_run(*ring, index, count);
    } else {
      fill(index);
    }
  }
}

// False when the helpers are stopped meanwhile, which moves the limit past
// every index.
bool header_reads::wait_for_room(std::size_t index) noexcept {
  for (std::uint32_t limit = limit_.load(); index >= limit; limit = limit_.load()) {
    waiting_for_room_.fetch_add(1);
    if (limit_.load() == limit) {
      sleep_while(limit_, limit);
    }
    waiting_for_room_.fetch_sub(1, std::memory_order_relaxed);
  }
  return !stopping_.load(std::memory_order_acquire);
}

void header_reads::fill(std::size_t index) {
  slot& s = slots_[index % slots_.size()];
  s.bytes.fill(0);
  try {
    s.result = read_file_start(names_[index], std::span(s.bytes.data(), len_));
  } catch (const std::bad_alloc&) {
    s.result = {read_outcome::out_of_memory};
  }
  publish(index);
}

void header_reads::fill_run(call_ring& ring, std::size_t index, std::size_t count) {
  std::array<std::span<unsigned char>, ring_batch> buffers{};
  std::array<header_read, ring_batch> reads{};
  for (std::size_t i = 0; i < count; ++i) {
    slot& s = slots_[(index + i) % slots_.size()];
    s.bytes.fill(0);
    buffers.at(i) = std::span(s.bytes.data(), len_);
  }
  try {
    read_file_starts(ring, std::span(names_).subspan(index, count),
                     std::span(buffers.data(), count), std::span(reads.data(), count));
  } catch (const std::bad_alloc&) {
    reads.fill({read_outcome::out_of_memory});
  }
  for (std::size_t i = 0; i < count; ++i) {
    slots_[(index + i) % slots_.size()].result = reads.at(i);
    publish(index + i);
  }
}

void header_reads::publish(std::size_t index) {
  slots_[index % slots_.size()].filled_for.store(ticket(index));
  // Only the slot that the scan's thread waits for wakes it: a wake is a
  // system call.
  if (awaited_.load() == ticket(index)) {
    scan_woken_.fetch_add(1, std::memory_order_release);
    wake_one(scan_woken_);
  }
}

void header_reads::wait_filled(std::size_t index) {
  const std::atomic<std::uint32_t>& filled_for = slots_[index % slots_.size()].filled_for;
  if (filled_for.load(std::memory_order_acquire) == ticket(index)) {
    return;
  }
  awaited_.store(ticket(index));
  // A fill after the look at the slot moves scan_woken_ on from what was
  // seen before it, and the sleep does not begin.
  for (std::uint32_t woken = scan_woken_.load(std::memory_order_acquire);
       filled_for.load() != ticket(index); woken = scan_woken_.load(std::memory_order_acquire)) {
    if (before_scan_sleeps != nullptr) {
      before_scan_sleeps([&filled_for, index] { return filled_for.load() == ticket(index); });
    }
    sleep_while(scan_woken_, woken);
  }
  awaited_.store(0, std::memory_order_relaxed);
}

// Out of descriptors while helpers hold theirs, the read is done again
// without them, as for a helper's read.
// The batch that holds the match is read when the scan first takes one of
// its matches. A read that ran out of descriptors while the batch held
// many is done again on its own.
header_read header_reads::read_batched(std::size_t index, std::span<unsigned char> buf) {
  batches& b = *batches_;
  if (b.reads.empty() || index < b.start || index >= b.start + b.reads.size()) {
    const std::size_t count = std::min(ring_batch, names_.size() - index);
    b.bytes.assign(count, {});
    b.reads.assign(count, {});
    std::array<std::span<unsigned char>, ring_batch> buffers{};
    for (std::size_t i = 0; i < count; ++i) {
      buffers.at(i) = std::span(b.bytes[i].data(), len_);
    }
    b.start = index;
    read_file_starts(*b.ring, std::span(names_).subspan(index, count),
                     std::span(buffers.data(), count), b.reads);
  }
  const std::size_t at = index - b.start;
  if (b.reads[at].outcome == read_outcome::no_descriptor) {
    // The ring holds a descriptor too: without it the scan's thread has
    // what a scan without batches would have had.
    batches_.reset();
    return read_file_start(names_[index], buf);
  }
  std::copy_n(b.bytes[at].begin(), len_, buf.begin());
  return b.reads[at];
}

header_read header_reads::read_here(std::size_t index, std::span<unsigned char> buf) {
  if (batches_ && helpers_.empty()) {
    return read_batched(index, buf);
  }
  const auto start = std::chrono::steady_clock::now();
  header_read result = read_file_start(names_[index], buf);
  if (result.outcome == read_outcome::no_descriptor && (!helpers_.empty() || batches_)) {
    // The helpers' descriptors and the ring's own may be those missing.
    stop_helpers();
    batches_.reset();
    result = read_file_start(names_[index], buf);
  }
  waited_ += std::chrono::steady_clock::now() - start;
  return result;
}

// The scan's thread reads a name itself when no helper has claimed it yet.
bool header_reads::claimed_here(std::size_t index) {
  std::size_t expected = index;
  return next_.compare_exchange_strong(expected, index + 1, std::memory_order_acq_rel);
}

header_read header_reads::take_filled(std::size_t index, std::span<unsigned char> buf) {
  slot& s = slots_[index % slots_.size()];
  if (!helpers_.empty()) {
    if (s.filled_for.load(std::memory_order_acquire) != ticket(index)) {
      const auto start = std::chrono::steady_clock::now();
      // The helpers read on while this thread sleeps; the slot awaited is
      // not done with yet.
      if (index > limit_moved_at_ && waiting_for_room_.load() != 0) {
        advance_limit(index);
      }
      // Below the limit by a run, so that the helper that reads it has room
      // for its whole run without waiting.
      const auto limit = static_cast<std::size_t>(limit_.load(std::memory_order_relaxed));
      const std::size_t until =
          std::max(index, std::min({index + catch_up, names_.size() - 1, limit - helper_run}));
      wait_filled(until);
      wait_filled(index);
      waited_ += std::chrono::steady_clock::now() - start;
    }
  } else if (s.filled_for.load(std::memory_order_acquire) != ticket(index)) {
    return read_here(index, buf);  // claimed by a helper that was stopped
  }
  if (s.result.outcome == read_outcome::no_descriptor) {
    // The helpers hold descriptors of their own: without them the scan's
    // thread has what a scan without helpers would have had.
    stop_helpers();
    return read_here(index, buf);
  }
  std::copy_n(s.bytes.begin(), len_, buf.begin());
  return s.result;
}

// Room for the helpers to read on, and more helpers when the scan waited
// on the disk. When the helpers are ahead of the scan, more of them would
// only wait for room.
void header_reads::adapt() {
  if (!helpers_.empty() && taken_ - limit_moved_at_ >= slots_.size() / limit_steps_per_ring) {
    advance_limit(taken_);
  }
  if (taken_ % growth_batch != 0) {
    return;
  }
  disk_batches_ = waited_ > growth_batch * disk_wait_per_read ? disk_batches_ + 1 : 0;
  waited_ = {};
  if (disk_batches_ >= disk_batches && helpers_.size() < most_threads_) {
    disk_batches_ = 0;
    start_helpers(std::min(growth_step, most_threads_ - static_cast<unsigned>(helpers_.size())));
  }
}

header_read header_reads::take(std::span<unsigned char> buf) {
  const std::size_t index = search_.position - 1;
  taken_ = index + 1;
  const header_read result =
      slots_.empty() || claimed_here(index) ? read_here(index, buf) : take_filled(index, buf);
  if (most_threads_ > 0 || !helpers_.empty()) {
    adapt();
  }
  return result;
}

}  // namespace talvek
