// Host layer, directory search: the picture files of the current directory,
// read once and shared out by kind.
#include "talvek/host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "talvek/host_errors.h"
#include "talvek/name_order.h"
#include "talvek/picture_kinds.h"

namespace talvek {

namespace {

constexpr unsigned char lower(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

struct dir_closer {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// The entry type decides where it can; a link or an unknown type is
// resolved with one stat, following links. A link whose target cannot be
// looked at is no regular file.
bool is_regular_file(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) {
    return true;
  }
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return false;
  }
  struct stat st {};
  if (fstatat(dirfd(dir), entry.d_name, &st, 0) != 0) {
    throw_if_out_of_memory(errno);
    return false;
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
// link count.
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

// The one reading of the current directory: each regular file is put in
// the share of the kind it names. Only picture names have their type
// looked at. readdir tells its end from a failure only by errno.
void share_out(ffblk_t& ffblk) {
  ffblk.directory_read = true;
  ffblk.shares.assign(picture_kinds.size(), {});
  const std::unique_ptr<DIR, dir_closer> dir(open_current_directory());
  if (!dir) {
    note_directory_failure(ffblk, errno);
    return;
  }
  for (;;) {
    errno = 0;
    // cppcheck-suppress readdirCalled ; one thread, and readdir_r is obsolete
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        note_directory_failure(ffblk, errno);
      } else if (was_removed(dir.get())) {
        note_directory_failure(ffblk, ENOENT);
      }
      return;
    }
    const int kind = kind_of_name(entry->d_name);
    if (kind >= 0 && is_regular_file(dir.get(), *entry)) {
      ffblk.shares.at(static_cast<std::size_t>(kind)).emplace_back(entry->d_name);
    }
  }
}

// The kind whose pattern this is, or -1.
int kind_of_pattern(const char* pattern) noexcept {
  const auto known = std::find_if(
      picture_kinds.begin(), picture_kinds.end(),
      [pattern](const picture_kind_t& kind) { return std::strcmp(kind.pattern, pattern) == 0; });
  return known == picture_kinds.end() ? -1 : static_cast<int>(known - picture_kinds.begin());
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern) noexcept {
  const std::string_view ext = pattern.substr(1);  // ".gif" of "*.gif"
  if (name.empty() || name.front() == '.' || name.size() <= ext.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - ext.size());
  return std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
    return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b));
  });
}

int kind_of_name(std::string_view name) noexcept {
  for (std::size_t kind = 0; kind < picture_kinds.size(); ++kind) {
    if (name_matches(name, picture_kinds.at(kind).pattern)) {
      return static_cast<int>(kind);
    }
  }
  return -1;
}

int find_first(const char* pattern, ffblk_t& ffblk) {
  ffblk.matches.clear();
  ffblk.position = 0;
  const int kind = kind_of_pattern(pattern);
  if (kind < 0) {
    return search_none;
  }
  if (!ffblk.directory_read) {
    share_out(ffblk);
  }
  ffblk.matches = std::exchange(ffblk.shares.at(static_cast<std::size_t>(kind)), {});
  // In the order the list will have, so that each insertion is an append.
  std::sort(ffblk.matches.begin(), ffblk.matches.end(),
            [](const std::string& a, const std::string& b) { return listing_before(a, b); });
  return find_next(ffblk);
}

int find_next(ffblk_t& ffblk) {
  if (ffblk.position >= ffblk.matches.size()) {
    ffblk.matches = {};
    ffblk.position = 0;
    return search_none;
  }
  // Copied, not moved: the reads ahead of the scan look at the matches
  // until it ends.
  ffblk.ff_name = ffblk.matches[ffblk.position++];
  return search_found;
}

}  // namespace talvek
