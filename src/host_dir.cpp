// Host layer, files: the directory search of the current directory, the
// header file access and the report file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "talvek/host.h"
#include "talvek/name_order.h"

namespace talvek {

namespace {

before_open_hook before_open = nullptr;

constexpr unsigned char lower(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

struct dir_closer {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// The entry type decides where it can; a link or an unknown type is
// resolved with one stat, following links.
bool is_regular_file(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) {
    return true;
  }
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return false;
  }
  struct stat st {};
  return fstatat(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The picture pattern that name matches, or -1.
int picture_kind(std::string_view name) noexcept {
  for (std::size_t kind = 0; kind < picture_patterns.size(); ++kind) {
    if (name_matches(name, picture_patterns.at(kind))) {
      return static_cast<int>(kind);
    }
  }
  return -1;
}

// Reads the current directory once: classify(name) gives a share for a
// name or -1, and found(share, name) takes each regular file classified.
// Only classified names have their type looked at.
template <typename Classify, typename Found>
void scan_directory(Classify classify, Found found) {
  const std::unique_ptr<DIR, dir_closer> dir(opendir("."));
  if (!dir) {
    return;
  }
  // cppcheck-suppress readdirCalled ; one thread, and readdir_r is obsolete
  while (const dirent* entry = readdir(dir.get())) {
    const int share = classify(entry->d_name);
    if (share >= 0 && is_regular_file(dir.get(), *entry)) {
      found(share, entry->d_name);
    }
  }
}

// The one reading that the picture patterns share.
void share_out(ffblk_t& ffblk) {
  ffblk.directory_read = true;
  scan_directory(picture_kind, [&](int kind, const char* name) {
    ffblk.shares.at(static_cast<std::size_t>(kind)).emplace_back(name);
  });
}

// The final component of a path.
std::string_view base_name(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool names_picture(const char* path) noexcept { return picture_kind(base_name(path)) >= 0; }

// Moves a descriptor above the standard ones.
int above_standard(int fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

bool is_directory(const char* path) noexcept {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void read_start(int fd, unsigned char* buf, std::size_t len) noexcept {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, buf + got, len - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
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

int find_first(const char* pattern, ffblk_t& ffblk) {
  ffblk.matches.clear();
  ffblk.position = 0;
  const auto known =
      std::find_if(picture_patterns.begin(), picture_patterns.end(),
                   [pattern](const char* p) { return std::strcmp(p, pattern) == 0; });
  const auto kind = static_cast<std::size_t>(known - picture_patterns.begin());
  if (known != picture_patterns.end() && !ffblk.taken.at(kind)) {
    if (!ffblk.directory_read) {
      share_out(ffblk);
    }
    ffblk.taken.at(kind) = true;
    ffblk.matches = std::exchange(ffblk.shares.at(kind), {});
  } else {
    scan_directory([pattern](const char* name) { return name_matches(name, pattern) ? 0 : -1; },
                   [&](int /*share*/, const char* name) { ffblk.matches.emplace_back(name); });
  }
  // In the order the list will have, so that each insertion is an append.
  std::sort(ffblk.matches.begin(), ffblk.matches.end(),
            [](const std::string& a, const std::string& b) { return listing_before(a, b); });
  return find_next(ffblk);
}

int find_next(ffblk_t& ffblk) {
  if (ffblk.position >= ffblk.matches.size()) {
    ffblk.matches = {};
    ffblk.position = 0;
    return -1;
  }
  ffblk.ff_name = std::move(ffblk.matches[ffblk.position++]);
  return 0;
}

void set_before_open_hook(before_open_hook hook) noexcept { before_open = hook; }

int read_file_start(const std::string& name, unsigned char* buf, std::size_t len,
                    std::int64_t& filesize) {
  if (before_open != nullptr) {
    before_open(name);
  }
  struct stat st {};
  // Non-blocking: whatever has taken the name since the search (a FIFO, a
  // device) must not stop the run.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (stat(name.c_str(), &st) != 0) {
      return gone;
    }
    filesize = st.st_size;
    return cannot_open;
  }
  int result = cannot_open;
  if (fstat(fd, &st) == 0) {
    filesize = st.st_size;
    if (S_ISREG(st.st_mode)) {
      read_start(fd, buf, len);
      result = done;
    }
  }
  close(fd);
  return result;
}

int create_report_file(const char* name, std::FILE*& out_fptr) {
  // A picture is never truncated: a name like one (as `talvek *.gif` gives)
  // is only created new.
  const bool picture = names_picture(name);
  const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (picture ? O_EXCL : O_TRUNC);
  const int fd = above_standard(open(name, flags, 0666));
  if (fd < 0) {
    return picture && errno == EEXIST && !is_directory(name) ? report_is_picture
                                                             : report_cannot_create;
  }
  out_fptr = fdopen(fd, "wb");
  if (out_fptr == nullptr) {
    close(fd);
    return report_cannot_create;
  }
  std::setvbuf(out_fptr, nullptr, _IOFBF, std::size_t{1} << 16U);
  return report_opened;
}

}  // namespace talvek
