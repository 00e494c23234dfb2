// Host layer, report file: the file named on the command line, opened for
// writing without ever destroying a picture.
#include "talvek/host_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "talvek/host_dir.h"

namespace talvek {

namespace {

// The final component of a path.
std::string_view base_name(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool names_picture(const char* path) noexcept { return kind_of_name(base_name(path)) >= 0; }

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

}  // namespace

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
