// Host layer, header reads ahead of the scan. The helpers claim the next
// name with one atomic counter and read into a ring of slots; the scan's
// thread takes the slots in order and moves the limit below which the
// helpers may read, so that the read-ahead, and its memory, stay bounded.
#include "talvek/host_read_ahead.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "talvek/host_read.h"

namespace talvek {

namespace {

// A helper's read that ran out of memory: the scan's thread ends the run.
constexpr int read_out_of_memory = -100;

// Measured with bench/run (see bench/README.md).
constexpr std::size_t default_threshold = 512;
constexpr unsigned max_threads = 8;
// Slots a helper may run ahead by; each holds one header.
constexpr std::size_t slots_per_thread = 32;

std::optional<read_ahead_plan> forced_plan;

// The CPUs this process may run on, as taskset or a container set them.
unsigned usable_cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return std::max(1U, std::thread::hardware_concurrency());
  }
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// On one CPU the helpers would only take turns with the scan.
read_ahead_plan measured_plan() noexcept {
  const unsigned cpus = usable_cpus();
  return {default_threshold, cpus < 2 ? 0U : std::min(cpus, max_threads)};
}

std::uint32_t ticket(std::size_t index) noexcept { return static_cast<std::uint32_t>(index + 1); }

}  // namespace

read_ahead_plan current_read_ahead_plan() { return forced_plan.value_or(measured_plan()); }

void set_read_ahead_plan(const read_ahead_plan& plan) noexcept { forced_plan = plan; }

header_reads::header_reads(std::span<const std::string> names, std::size_t len)
    : names_(names), len_(len) {
  const read_ahead_plan plan = current_read_ahead_plan();
  // The slots are told apart by 32-bit tickets, which the wait of
  // std::atomic handles best.
  constexpr std::size_t most_names = std::numeric_limits<std::uint32_t>::max() / 2;
  if (plan.threads == 0 || names.size() < std::max<std::size_t>(plan.threshold, 2) ||
      names.size() > most_names) {
    return;
  }
  slots_ = std::vector<slot>(slots_per_thread * plan.threads);
  limit_.store(static_cast<std::uint32_t>(slots_.size()));
  start_helpers(plan.threads);
}

header_reads::~header_reads() { stop_helpers(); }

void header_reads::start_helpers(unsigned count) {
  try {
    helpers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      helpers_.emplace_back([this](const std::stop_token& stop) { help(stop); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the scan goes on with those it has, or
    // on its own thread.
  } catch (...) {
    stop_helpers();
    throw;
  }
}

void header_reads::stop_helpers() noexcept {
  for (std::jthread& helper : helpers_) {
    helper.request_stop();
  }
  limit_.store(std::numeric_limits<std::uint32_t>::max(), std::memory_order_release);
  limit_.notify_all();
  helpers_.clear();
}

void header_reads::help(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const std::size_t index = next_.fetch_add(1, std::memory_order_acq_rel);
    if (index >= names_.size()) {
      return;
    }
    for (std::uint32_t limit = limit_.load(std::memory_order_acquire);
         index >= limit && !stop.stop_requested(); limit = limit_.load(std::memory_order_acquire)) {
      limit_.wait(limit, std::memory_order_acquire);
    }
    if (stop.stop_requested()) {
      return;
    }
    fill(index);
  }
}

void header_reads::fill(std::size_t index) {
  slot& s = slots_[index % slots_.size()];
  s.bytes.fill(0);
  s.filesize = 0;
  try {
    s.result = read_file_start(names_[index], s.bytes.data(), len_, s.filesize);
  } catch (const std::bad_alloc&) {
    s.result = read_out_of_memory;
  }
  s.filled_for.store(ticket(index), std::memory_order_release);
  s.filled_for.notify_one();
}

int header_reads::read_here(std::size_t index, unsigned char* buf, std::int64_t& filesize) const {
  return read_file_start(names_[index], buf, len_, filesize);
}

// The scan's thread reads a name itself when no helper has claimed it yet.
bool header_reads::claimed_here(std::size_t index) {
  std::size_t expected = index;
  return next_.compare_exchange_strong(expected, index + 1, std::memory_order_acq_rel);
}

int header_reads::take_filled(std::size_t index, unsigned char* buf, std::int64_t& filesize) {
  slot& s = slots_[index % slots_.size()];
  if (!helpers_.empty()) {
    for (std::uint32_t seen = s.filled_for.load(std::memory_order_acquire); seen != ticket(index);
         seen = s.filled_for.load(std::memory_order_acquire)) {
      s.filled_for.wait(seen, std::memory_order_acquire);
    }
  } else if (s.filled_for.load(std::memory_order_acquire) != ticket(index)) {
    return read_here(index, buf, filesize);  // claimed by a helper that was stopped
  }
  if (s.result == read_no_descriptor) {
    // The helpers hold descriptors of their own: without them the scan's
    // thread has what a scan without helpers would have had.
    stop_helpers();
    return read_here(index, buf, filesize);
  }
  if (s.result == read_out_of_memory) {
    throw std::bad_alloc();
  }
  std::copy_n(s.bytes.begin(), len_, buf);
  filesize = s.filesize;
  return s.result;
}

int header_reads::take(unsigned char* buf, std::int64_t& filesize) {
  const std::size_t index = taken_++;
  const int result = slots_.empty() || claimed_here(index) ? read_here(index, buf, filesize)
                                                           : take_filled(index, buf, filesize);
  if (!helpers_.empty()) {
    limit_.store(static_cast<std::uint32_t>(index + 1 + slots_.size()), std::memory_order_release);
    limit_.notify_all();
  }
  return result;
}

}  // namespace talvek
