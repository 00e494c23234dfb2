// Host layer, directory search on POSIX: the one reading of the current
// directory, by several readers at once where its positions allow it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "talvek/host_config.h"

#if TALVEK_HAVE_HASH_ORDERED_DIRECTORIES
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#endif

#include <cerrno>
#include <memory>

#include "host_names.h"
#include "host_platform.h"
#include "talvek/host_errors.h"
#include "talvek/picture_patterns.h"

namespace talvek {

namespace {

struct dir_closer {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// The entry type decides where it can; a link or an unknown type is
// resolved with one stat, following links. A name that cannot be looked at
// (no search permission on the way, a loop of links) is a file whose
// picture cannot be read; a dangling link leads to nothing.
bool is_listed_file(int dir, const dirent& entry) {
#ifdef DT_REG  // d_type is Linux's and the BSDs', not POSIX's
  if (entry.d_type == DT_REG) {
    return true;
  }
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return false;
  }
#endif
  struct stat st {};
  if (fstatat(dir, entry.d_name, &st, 0) != 0) {
    const int error = errno;
    throw_if_out_of_memory(error);
    return error == EACCES || error == ELOOP;
  }
  return S_ISREG(st.st_mode);
}

// The run goes on with whatever was read; the failure is kept for the end.
void note_directory_failure(ffblk_t& ffblk, int error) {
  throw_if_out_of_memory(error);
  ffblk.directory_failed = true;
}

// glibc's readdir takes the ENOENT with which the kernel refuses to read a
// removed directory for its end, so a removed directory is told by its
// link count, once the read gave nothing, not even "." and "..": some FUSE
// file systems leave the link count of a live directory at 0.
bool was_removed(DIR* dir) noexcept {
  struct stat st {};
  return fstat(dirfd(dir), &st) == 0 && st.st_nlink == 0;
}

DIR* open_current_directory() noexcept {
  DIR* dir = nullptr;
  do {
    dir = opendir(".");
  } while (dir == nullptr && errno == EINTR);
  return dir;
}

// A picture's name, kept in the share of its kind.
template <typename Shares, typename Names>
void keep_if_listed(int dir, const dirent& entry, Shares& shares, Names& names) {
  const int kind = kind_of_name(entry.d_name);
  if (kind >= 0 && is_listed_file(dir, entry)) {
    const auto share = static_cast<std::size_t>(kind);
    shares.at(share).push_back({{names.at(share).keep(entry.d_name)}, entry.d_ino});
  }
}

#if TALVEK_HAVE_HASH_ORDERED_DIRECTORIES

// An indexed ext4 directory is read in the order of its names' hashes, and
// each entry's position is its hash: (major >> 1) << 32 | minor, for a
// process of 64-bit words. Positions therefore rise along a read, entries
// of one hash share one, and a seek to a position reads on from the first
// entry at or past it; each entry's d_off is the position of the next one.
// A reader of the positions [start, end) seeks to start and learns the
// first entry's position without taking it: a read into a buffer too small
// for any entry fails with EINVAL and leaves the directory's position at
// the entry that did not fit. From there each entry's position is the
// d_off of the one before, and the reader stops at the first at or past
// end. So it takes exactly the entries of positions in [start, end): none
// when the first is past end, and an entry at end belongs to the next
// range. The ranges cover every position from 0 on, once each, so each
// entry is taken once, whatever ranges are empty.
constexpr std::uint64_t all_positions = std::uint64_t{1} << 63U;
// "." is at 0 and ".." at the hash 2, its d_off: the sign that the
// positions are the whole 64-bit hashes.
constexpr std::int64_t dot_dot_position = std::int64_t{1} << 32U;

constexpr std::size_t entry_buffer_size = std::size_t{32} << 10U;

struct entry_buffer {
  alignas(dirent) std::array<char, entry_buffer_size> bytes;
};

long read_entries(int dir, entry_buffer& buffer, std::size_t size) noexcept {
  return syscall(SYS_getdents64, dir, buffer.bytes.data(), size);
}

// What one reader found.
struct reader_share {
  std::vector<std::vector<found_entry>> shares;
  std::vector<name_store> names;
  int error = 0;  // a read that failed
  bool out_of_memory = false;
  bool unexpected = false;  // positions that do not rise as they must
  bool read = false;        // by this reader: it had a descriptor
};

// The directory's flags, through an ioctl that glibc declares with an
// unsigned long request and musl with an int.
template <typename Request>
bool get_flags(int (*control)(int, Request, ...), int dir, int& flags) noexcept {
  return control(dir, static_cast<Request>(FS_IOC_GETFLAGS), &flags) == 0;
}

// Where the file system numbers its entries by their hashes in order.
bool has_hash_positions(int dir, entry_buffer& buffer) noexcept {
  struct statfs fs {};
  int flags = 0;
  if (fstatfs(dir, &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC || !get_flags(ioctl, dir, flags) ||
      (flags & FS_INDEX_FL) == 0) {
    return false;
  }
  constexpr std::size_t first_two = 2 * offsetof(dirent, d_name) + 16;
  const long got = read_entries(dir, buffer, first_two);
  const auto* dot = reinterpret_cast<const dirent*>(buffer.bytes.data());
  return got > 0 && std::string_view(dot->d_name) == "." && dot->d_off == dot_dot_position &&
         lseek(dir, 0, SEEK_SET) == 0;
}

// The matches reach the search's shares in batches, so that they take the
// memory of one whole read: one record each, in one growing array a kind.
constexpr std::size_t batch_size = 512;

class split_read {
 public:
  split_read(unsigned readers, unsigned ranges, std::vector<std::vector<found_entry>>& matches)
      : shares_(readers), ranges_(ranges), matches_(matches) {}

  // False when the positions were not as they must be: nothing is kept.
  bool run(int dir, ffblk_t& ffblk) {
    std::vector<std::thread> readers;
    readers.reserve(shares_.size() - 1);
    try {
      for (std::size_t i = 1; i < shares_.size(); ++i) {
        readers.emplace_back([this, dir, i] { read_own(dir, shares_[i]); });
      }
    } catch (const std::system_error&) {
      // No more threads to be had: those started and this one read all.
    } catch (...) {
      next_range_.store(ranges_);
      join(readers);
      throw;
    }
    shares_[0].read = true;
    read_ranges(dir, shares_[0]);
    join(readers);
    return merge(ffblk);
  }

 private:
  static void join(std::vector<std::thread>& readers) noexcept {
    for (std::thread& reader : readers) {
      reader.join();
    }
  }

  // On a descriptor of its own, whose position is its own; without one,
  // its ranges are left to the others.
  void read_own(int shared_dir, reader_share& share) noexcept {
    use_own_descriptors_and_credentials();
    const int dir = openat(shared_dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (dir < 0) {
      return;
    }
    share.read = true;
    read_ranges(dir, share);
    close(dir);
  }

  void read_ranges(int dir, reader_share& share) noexcept {
    try {
      share.shares.resize(picture_patterns.size());
      share.names.resize(picture_patterns.size());
      const auto buffer = std::make_unique<entry_buffer>();
      for (unsigned range = next_range_.fetch_add(1); range < ranges_;
           range = next_range_.fetch_add(1)) {
        // A range whose read fails keeps what it read, and the failure is
        // kept for the end; the other ranges are still read.
        const int failed_before = share.error;
        read_range(dir, range, *buffer, share);
        if (share.unexpected) {
          next_range_.store(ranges_);
          break;
        }
        if (share.error == 0) {
          share.error = failed_before;
        }
      }
      hand_over(share, 0);
    } catch (const std::bad_alloc&) {
      share.out_of_memory = true;
      next_range_.store(ranges_);
    }
  }

  void read_range(int dir, unsigned range, entry_buffer& buffer, reader_share& share) {
    const std::uint64_t step = all_positions / ranges_;
    const std::uint64_t start = range * step;
    const std::uint64_t end = range + 1 == ranges_ ? UINT64_MAX : start + step;
    if (lseek(dir, static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start)) {
      share.error = errno;
      return;
    }
    const long peeked = read_entries(dir, buffer, 1);
    if (peeked == 0) {
      return;  // no entry at or past start
    }
    if (peeked > 0) {
      share.unexpected = true;
      return;
    }
    if (errno != EINVAL) {
      share.error = errno;
      return;
    }
    const off_t first = lseek(dir, 0, SEEK_CUR);
    if (first < static_cast<off_t>(start)) {
      share.unexpected = true;
      return;
    }
    for (auto position = static_cast<std::uint64_t>(first); position < end;) {
      const long got = read_entries(dir, buffer, buffer.bytes.size());
      if (got < 0) {
        share.error = errno;
      }
      if (got <= 0) {
        return;
      }
      for (long at = 0; at < got && position < end;) {
        const auto* entry = reinterpret_cast<const dirent*>(buffer.bytes.data() + at);
        at += entry->d_reclen;
        keep_if_listed(dir, *entry, share.shares, share.names);
        hand_over_full(share);
        const auto next = static_cast<std::uint64_t>(entry->d_off);
        if (next < position) {
          share.unexpected = true;
          return;
        }
        position = next;
      }
    }
  }

  // The batches of the reader's kinds that hold at least least matches.
  void hand_over(reader_share& share, std::size_t least) {
    for (std::size_t kind = 0; kind < share.shares.size(); ++kind) {
      std::vector<found_entry>& batch = share.shares[kind];
      if (!batch.empty() && batch.size() >= least) {
        const std::lock_guard<std::mutex> hold(matches_lock_);
        matches_.at(kind).insert(matches_.at(kind).end(), batch.begin(), batch.end());
        batch.clear();
      }
    }
  }

  void hand_over_full(reader_share& share) { hand_over(share, batch_size); }

  bool merge(ffblk_t& ffblk) {
    unsigned readers = 0;
    for (reader_share& share : shares_) {
      if (share.unexpected) {
        for (std::vector<found_entry>& kind : matches_) {
          kind = {};
        }
        return false;
      }
      readers += share.read ? 1U : 0U;
    }
    ffblk.directory_readers = readers;
    for (reader_share& share : shares_) {
      if (share.out_of_memory) {
        throw_out_of_memory();
      }
      if (share.error != 0) {
        note_directory_failure(ffblk, share.error);
      }
      for (std::size_t kind = 0; kind < share.names.size(); ++kind) {
        ffblk.share_names.at(kind).take_over(std::move(share.names[kind]));
      }
    }
    return true;
  }

  std::vector<reader_share> shares_;
  unsigned ranges_;
  std::atomic<unsigned> next_range_{0};
  std::vector<std::vector<found_entry>>& matches_;
  std::mutex matches_lock_;
};

// How many read the directory: one where it is small or cannot be split,
// else one for each least_bytes of it, up to the readers of the split.
unsigned readers_for(int dir, const directory_split& split, entry_buffer& buffer) noexcept {
  struct stat st {};
  if (split.readers < 2 || split.ranges_per_reader == 0 || memory_limited() ||
      fstat(dir, &st) != 0) {
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t by_size = split.least_bytes == 0 ? split.readers : size / split.least_bytes;
  const auto readers = static_cast<unsigned>(std::min<std::size_t>(split.readers, by_size));
  return readers >= 2 && has_hash_positions(dir, buffer) ? readers : 1;
}

// True when the directory was read by several readers; otherwise nothing
// of it has been taken and it is read whole from its start.
bool share_out_split(DIR* dir, ffblk_t& ffblk) {
  const directory_split split = current_directory_split();
  if (split.readers < 2) {
    return false;
  }
  unsigned readers = 0;
  {
    const auto buffer = std::make_unique<entry_buffer>();
    readers = readers_for(dirfd(dir), split, *buffer);
  }
  if (readers < 2) {
    return false;
  }
  use_small_thread_stacks();
#if defined(M_ARENA_MAX)
  // The readers' names outlive them: in glibc's pools of their own, a
  // thread's each, the memory freed once the names are copied in order
  // would serve no later allocation of the scan's thread. The readers
  // allocate once per block of names, so sharing one pool costs them
  // nothing.
  mallopt(M_ARENA_MAX, 1);
#endif
  split_read read(readers, readers * split.ranges_per_reader, ffblk.shares);
  if (read.run(dirfd(dir), ffblk)) {
    return true;
  }
  rewinddir(dir);
  return false;
}

#endif

}  // namespace

bool directory_split_built() noexcept { return TALVEK_HAVE_HASH_ORDERED_DIRECTORIES != 0; }

// Only picture names have their type looked at. readdir tells its end from
// a failure only by errno.
void share_out(ffblk_t& ffblk) {
  const std::unique_ptr<DIR, dir_closer> dir(open_current_directory());
  if (!dir) {
    note_directory_failure(ffblk, errno);
    return;
  }
#if TALVEK_HAVE_HASH_ORDERED_DIRECTORIES
  if (share_out_split(dir.get(), ffblk)) {
    return;
  }
#endif
  ffblk.directory_readers = 1;
  bool read_any = false;
  for (;;) {
    errno = 0;
    // cppcheck-suppress readdirCalled ; one thread, and readdir_r is obsolete
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        note_directory_failure(ffblk, errno);
      } else if (!read_any && was_removed(dir.get())) {
        note_directory_failure(ffblk, ENOENT);
      }
      return;
    }
    read_any = true;
    keep_if_listed(dirfd(dir.get()), *entry, ffblk.shares, ffblk.share_names);
  }
}

}  // namespace talvek
