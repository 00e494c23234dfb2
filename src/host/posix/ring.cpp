// Host layer on POSIX, the batches of header files' calls: on Linux an
// io_uring of the calling thread's own, used through the kernel's
// interface; elsewhere none, and each call is made on its own.
#include "talvek/host_config.h"

#if TALVEK_HAVE_IO_URING
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#endif

#include <memory>

#include "failure.h"
#include "host_platform.h"
#include "sanitizer.h"

namespace talvek {

#if TALVEK_HAVE_IO_URING

namespace {

struct unmapper {
  std::size_t size = 0;
  void operator()(void* at) const noexcept { munmap(at, size); }
};

// A region of the ring that the kernel shares with the process: none where
// it could not be mapped.
class mapping {
 public:
  mapping(int ring, std::size_t size, off_t offset) noexcept
      : at_(map(ring, size, offset), unmapper{size}) {}

  [[nodiscard]] bool valid() const noexcept { return at_ != nullptr; }
  template <typename T>
  [[nodiscard]] T* at(std::uint32_t offset) const noexcept {
    return reinterpret_cast<T*>(static_cast<char*>(at_.get()) + offset);
  }

 private:
  static void* map(int ring, std::size_t size, off_t offset) noexcept {
    void* const region =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, offset);
    // cppcheck-suppress memleak ; the unique_ptr that takes it unmaps it
    return region == MAP_FAILED ? nullptr : region;
  }

  std::unique_ptr<void, unmapper> at_;
};

std::uint32_t load_acquire(const std::uint32_t* word) noexcept {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

void store_release(std::uint32_t* word, std::uint32_t value) noexcept {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// Never waits on the disk: an open whose path is not in the caches, or a
// read whose data are not, fails with EAGAIN instead of going to a kernel
// worker thread, and is made again on its own.
class uring final : public call_ring {
 public:
  uring(int fd, const io_uring_params& params)
      : fd_(fd),
        sq_(fd, params.sq_off.array + params.sq_entries * sizeof(std::uint32_t),
            IORING_OFF_SQ_RING),
        cq_(fd, params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe), IORING_OFF_CQ_RING),
        sqes_(fd, params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES),
        params_(params) {}
  ~uring() override { close(fd_); }

  [[nodiscard]] bool valid() const noexcept {
    return sq_.valid() && cq_.valid() && sqes_.valid() && params_.sq_entries >= ring_batch &&
           params_.cq_entries >= ring_batch;
  }

  bool open_all(std::span<const found_name> files, std::span<read_handle> out) noexcept override {
    for (std::size_t i = 0; i < files.size(); ++i) {
      io_uring_sqe& sqe = next_sqe(i);
      sqe.opcode = IORING_OP_OPENAT2;
      sqe.fd = AT_FDCWD;
      sqe.addr = reinterpret_cast<std::uintptr_t>(files[i].name.data());
      sqe.len = sizeof(open_how);
      sqe.addr2 = reinterpret_cast<std::uintptr_t>(&how_);
    }
    return run(files.size(), [&out](std::size_t i, int result) {
      if (result >= 0) {
        out[i] = {result};
      } else {
        out[i] = {no_file_handle, result == -EAGAIN || result == -EINVAL ? file_failure::would_block
                                                                         : failure_of(-result)};
      }
    });
  }

  bool read_all(std::span<const file_handle> files, std::span<const std::span<std::byte>> into,
                std::span<part_read> out) noexcept override {
    std::size_t count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i] == no_file_handle) {
        continue;
      }
      io_uring_sqe& sqe = next_sqe(i);
      sqe.opcode = IORING_OP_READ;
      sqe.fd = files[i];
      sqe.addr = reinterpret_cast<std::uintptr_t>(into[i].data());
      sqe.len = static_cast<std::uint32_t>(into[i].size());
      sqe.off = 0;
      sqe.rw_flags = RWF_NOWAIT;
      ++count;
    }
    return run(count, [&out](std::size_t i, int result) {
      out[i] = result >= 0 ? part_read{static_cast<std::size_t>(result)}
                           : part_read{0, result == -EAGAIN ? file_failure::would_block
                                                            : failure_of(-result)};
    });
  }

  bool close_all(std::span<const file_handle> files) noexcept override {
    for (std::size_t i = 0; i < files.size(); ++i) {
      io_uring_sqe& sqe = next_sqe(i);
      sqe.opcode = IORING_OP_CLOSE;
      sqe.fd = files[i];
    }
    return run(files.size(), [](std::size_t /*i*/, int /*result*/) {});
  }

 private:
  // The next entry of the submission ring, cleared, its completion to be
  // told by index.
  io_uring_sqe& next_sqe(std::size_t index) noexcept {
    auto* const tail = sq_.at<std::uint32_t>(params_.sq_off.tail);
    const std::uint32_t mask = *sq_.at<std::uint32_t>(params_.sq_off.ring_mask);
    const std::uint32_t slot = (*tail + pending_) & mask;
    io_uring_sqe& sqe = sqes_.at<io_uring_sqe>(0)[slot];
    sqe = {};
    sqe.user_data = index;
    sq_.at<std::uint32_t>(params_.sq_off.array)[slot] = slot;
    ++pending_;
    return sqe;
  }

  // Submits the pending entries and waits for all their completions, each
  // given to done with its index. False when the submission failed: none
  // of them ran.
  template <typename Done>
  bool run(std::size_t count, Done done) noexcept {
    if (broken_) {
      pending_ = 0;
      return false;
    }
    auto* const tail = sq_.at<std::uint32_t>(params_.sq_off.tail);
    store_release(tail, *tail + pending_);
    pending_ = 0;
    std::size_t completed = 0;
    std::size_t submitted = 0;
    while (completed < count) {
      const auto to_submit = static_cast<unsigned>(count - submitted);
      const long entered =
          syscall(SYS_io_uring_enter, fd_, to_submit, static_cast<unsigned>(count - completed),
                  IORING_ENTER_GETEVENTS, nullptr, 0);
      if (entered < 0 && errno != EINTR) {
        // Entries left in the ring would be submitted by the next call: the
        // ring is not used again.
        broken_ = true;
        if (submitted == 0) {
          return false;
        }
        drain(count - completed);
        return true;
      }
      submitted += entered > 0 ? static_cast<std::size_t>(entered) : 0;
      completed += reap(done);
    }
    return true;
  }

  template <typename Done>
  std::size_t reap(Done& done) noexcept {
    auto* const head = cq_.at<std::uint32_t>(params_.cq_off.head);
    const std::uint32_t tail = load_acquire(cq_.at<std::uint32_t>(params_.cq_off.tail));
    const std::uint32_t mask = *cq_.at<std::uint32_t>(params_.cq_off.ring_mask);
    const io_uring_cqe* const cqes = cq_.at<io_uring_cqe>(params_.cq_off.cqes);
    std::size_t reaped = 0;
    for (std::uint32_t at = *head; at != tail; ++at, ++reaped) {
      const io_uring_cqe& cqe = cqes[at & mask];
      done(static_cast<std::size_t>(cqe.user_data), cqe.res);
    }
    store_release(head, tail);
    return reaped;
  }

  // After a failed wait, the completions still to come are waited for
  // without taking them: nothing is left in flight.
  void drain(std::size_t left) noexcept {
    auto ignore = [](std::size_t /*i*/, int /*result*/) {};
    while (left > 0) {
      if (syscall(SYS_io_uring_enter, fd_, 0U, static_cast<unsigned>(left), IORING_ENTER_GETEVENTS,
                  nullptr, 0) < 0 &&
          errno != EINTR) {
        return;
      }
      const std::size_t got = reap(ignore);
      left -= std::min(left, got);
    }
  }

  int fd_;
  mapping sq_;
  mapping cq_;
  mapping sqes_;
  io_uring_params params_;
  std::uint32_t pending_ = 0;
  bool broken_ = false;
  open_how how_{static_cast<std::uint64_t>(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), 0,
                RESOLVE_CACHED};
};

}  // namespace

// Where the kernel refuses a ring (seccomp, kernel.io_uring_disabled, a
// kernel without io_uring, no memory for it), the calls are made one by
// one; so they are under a low limit on descriptors (ulimit -n), where a
// batch, which holds many at once, would only fail and be done again.
//
// ThreadSanitizer sees no close that the ring makes: a descriptor number
// that it closed and another thread took again would show there as a
// race. In its build the calls are made one by one.
std::unique_ptr<call_ring> make_call_ring() noexcept {
#if defined(TALVEK_THREAD_SANITIZER)
  return nullptr;
#else
  constexpr rlim_t least_descriptors = 4 * ring_batch;
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 ||
      (descriptors.rlim_cur != RLIM_INFINITY && descriptors.rlim_cur < least_descriptors)) {
    return nullptr;
  }
  io_uring_params params{};
  const long fd = syscall(SYS_io_uring_setup, static_cast<unsigned>(ring_batch), &params);
  if (fd < 0) {
    return nullptr;
  }
  std::unique_ptr<uring> ring;
  try {
    ring = std::make_unique<uring>(static_cast<int>(fd), params);
  } catch (const std::bad_alloc&) {
    close(static_cast<int>(fd));
    return nullptr;
  }
  if (!ring->valid()) {
    return nullptr;
  }
  return ring;
#endif
}

#else

std::unique_ptr<call_ring> make_call_ring() noexcept { return nullptr; }

#endif

}  // namespace talvek
