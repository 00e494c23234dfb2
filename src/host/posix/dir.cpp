// Host layer, directory search on POSIX: the one reading of the current
// directory.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "host_names.h"
#include "host_platform.h"
#include "talvek/host_errors.h"

namespace talvek {

namespace {

struct dir_closer {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// The entry type decides where it can; a link or an unknown type is
// resolved with one stat, following links. A name that cannot be looked at
// (no search permission on the way, a loop of links) is a file whose
// picture cannot be read; a dangling link leads to nothing.
bool is_listed_file(DIR* dir, const dirent& entry) {
#ifdef DT_REG  // d_type is Linux's and the BSDs', not POSIX's
  if (entry.d_type == DT_REG) {
    return true;
  }
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return false;
  }
#endif
  struct stat st {};
  if (fstatat(dirfd(dir), entry.d_name, &st, 0) != 0) {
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

}  // namespace

// Only picture names have their type looked at. readdir tells its end from
// a failure only by errno.
void share_out(ffblk_t& ffblk) {
  const std::unique_ptr<DIR, dir_closer> dir(open_current_directory());
  if (!dir) {
    note_directory_failure(ffblk, errno);
    return;
  }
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
    const int kind = kind_of_name(entry->d_name);
    if (kind >= 0 && is_listed_file(dir.get(), *entry)) {
      const auto share = static_cast<std::size_t>(kind);
      ffblk.shares.at(share).push_back(found_name{ffblk.share_names.at(share).keep(entry->d_name)});
    }
  }
}

}  // namespace talvek
