// A small FUSE file system for the tests: the files of a backing directory,
// as they are, with the faults of some FUSE file systems on request.
//
//   fuse_fixture BACKING MOUNTPOINT [--no-statfs] [--zero-dir-links]
//
// --no-statfs: statfs fails with ENOSYS, as where a file system does not
// implement it. --zero-dir-links: directories show a link count of 0, as
// where a file system leaves st_nlink unset. Runs in the foreground until
// the mount point is unmounted.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct options {
  std::string backing;
  bool no_statfs = false;
  bool zero_dir_links = false;
};
options given;

std::string backing_path(const char* path) { return given.backing + path; }

int result(int value) { return value < 0 ? -errno : value; }

int do_getattr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  if (lstat(backing_path(path).c_str(), st) != 0) {
    return -errno;
  }
  if (given.zero_dir_links && S_ISDIR(st->st_mode)) {
    st->st_nlink = 0;
  }
  return 0;
}

int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t /*offset*/,
               fuse_file_info* /*fi*/, fuse_readdir_flags /*flags*/) {
  DIR* dir = opendir(backing_path(path).c_str());
  if (dir == nullptr) {
    return -errno;
  }
  // cppcheck-suppress readdirCalled ; one thread (-s), and readdir_r is obsolete
  while (const dirent* entry = readdir(dir)) {
    fill(buf, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(dir);
  return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
  const int fd = open(backing_path(path).c_str(), fi->flags);
  if (fd < 0) {
    return -errno;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = open(backing_path(path).c_str(), fi->flags, mode);
  if (fd < 0) {
    return -errno;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int do_read(const char* /*path*/, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  return result(static_cast<int>(pread(static_cast<int>(fi->fh), buf, size, offset)));
}

int do_write(const char* /*path*/, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  return result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buf, size, offset)));
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) {
    return result(ftruncate(static_cast<int>(fi->fh), size));
  }
  return result(truncate(backing_path(path).c_str(), size));
}

int do_unlink(const char* path) { return result(unlink(backing_path(path).c_str())); }

int do_release(const char* /*path*/, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int do_statfs(const char* path, struct statvfs* st) {
  if (given.no_statfs) {
    return -ENOSYS;
  }
  return result(statvfs(backing_path(path).c_str(), st));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: fuse_fixture BACKING MOUNTPOINT [--no-statfs] [--zero-dir-links]\n", stderr);
    return 2;
  }
  given.backing = argv[1];
  for (int i = 3; i < argc; ++i) {
    given.no_statfs = given.no_statfs || std::strcmp(argv[i], "--no-statfs") == 0;
    given.zero_dir_links = given.zero_dir_links || std::strcmp(argv[i], "--zero-dir-links") == 0;
  }
  fuse_operations operations{};
  operations.getattr = do_getattr;
  operations.readdir = do_readdir;
  operations.open = do_open;
  operations.create = do_create;
  operations.read = do_read;
  operations.write = do_write;
  operations.truncate = do_truncate;
  operations.unlink = do_unlink;
  operations.release = do_release;
  operations.statfs = do_statfs;
  std::vector<char*> fuse_args{argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s")};
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
