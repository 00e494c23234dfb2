// The directory read by several readers at once over ranges of its
// positions, on a real ext4: whatever the readers and ranges, their merged
// matches are those of one whole read, none lost and none twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "talvek/host_dir.h"
#include "talvek/picture_patterns.h"
#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

bool is_ext4(const fs::path& dir) {
  struct statfs st {};
  return statfs(dir.c_str(), &st) == 0 && st.f_type == EXT4_SUPER_MAGIC;
}

// glibc declares ioctl's request an unsigned long, musl an int.
template <typename Request>
bool get_flags(int (*control)(int, Request, ...), int fd, int& flags) {
  return control(fd, static_cast<Request>(FS_IOC_GETFLAGS), &flags) == 0;
}

bool is_indexed(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  const bool indexed = fd >= 0 && get_flags(ioctl, fd, flags) && (flags & FS_INDEX_FL) != 0;
  if (fd >= 0) {
    close(fd);
  }
  return indexed;
}

// An ext4 to test on: the temporary directory's own, or, as root, an image
// made and mounted on a loop device for the test.
class ext4_place {
 public:
  ext4_place() {
    if (is_ext4(temp_.path())) {
      root_ = temp_.path();
      return;
    }
    const fs::path image = temp_ / "ext4.img";
    const fs::path mount_point = temp_ / "mnt";
    fs::create_directory(mount_point);
    constexpr std::uintmax_t image_size = std::uintmax_t{256} << 20U;
    if (geteuid() == 0 && have_program(make_ext4) && have_program(mount_program)) {
      write_file(image, std::string());
      fs::resize_file(image, image_size);
      if (succeeds({make_ext4, "-q", "-F", image.string()}) &&
          succeeds({mount_program, "-o", "loop", image.string(), mount_point.string()})) {
        mounted_ = mount_point;
        root_ = mount_point;
        return;
      }
    }
    why_not_ =
        "no ext4 here: the temporary directory is not on ext4, and a loop-mounted "
        "image needs root, mkfs.ext4 (Debian: e2fsprogs) and loop devices";
  }
  ~ext4_place() {
    if (mounted_) {
      umount2(mounted_->c_str(), MNT_DETACH);
    }
  }
  ext4_place(const ext4_place&) = delete;
  ext4_place& operator=(const ext4_place&) = delete;

  [[nodiscard]] const std::optional<fs::path>& root() const { return root_; }
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 private:
  inline static const std::string make_ext4 = "/usr/sbin/mkfs.ext4";
  inline static const std::string mount_program = "/usr/bin/mount";

  // Runs the program with the arguments, its output left out.
  static bool succeeds(const std::vector<std::string>& argv) {
    return run_in_child(fs::current_path(), [&argv] {
             std::vector<char*> args(argv.size() + 1, nullptr);
             std::transform(argv.begin(), argv.end(), args.begin(),
                            [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
             execv(args[0], args.data());
             return 127;
           }).exit_code == 0;
  }

  scoped_temp_dir temp_;
  std::optional<fs::path> root_;
  std::optional<fs::path> mounted_;
  std::string why_not_;
};

// Each kind's matches in the listing's order, from one search of the
// current directory, and how many read it.
struct search_result {
  std::vector<std::vector<std::string>> matches;
  unsigned readers = 0;
};

search_result search_all(const talvek::directory_split& split) {
  talvek::set_directory_split(split);
  talvek::ffblk_t ffblk;
  search_result result;
  for (const std::string_view pattern : talvek::picture_patterns) {
    std::vector<std::string>& names = result.matches.emplace_back();
    for (auto found = talvek::find_first(std::string(pattern).c_str(), ffblk);
         found == talvek::search_result::found; found = talvek::find_next(ffblk)) {
      names.emplace_back(ffblk.ff_name);
    }
  }
  result.readers = ffblk.directory_readers;
  talvek::set_directory_split(talvek::current_directory_split());
  return result;
}

// The search of dir, made there.
search_result search_in(const fs::path& dir, const talvek::directory_split& split) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  search_result result = search_all(split);
  fs::current_path(before);
  return result;
}

// Pictures of every kind among names that are none, a directory and a
// link that look like pictures, long and short names.
void fill(const fs::path& dir, int count) {
  const char* const formats[] = {"p%d.gif", "picture-with-a-longer-name-%07d.PCX", "%d.puz",
                                 "note%d.txt"};
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, formats[i % 4], i);
    write_file(dir / name, std::string());
  }
  if (count > 0) {
    fs::create_directory(dir / "folder.gif");
    fs::create_symlink("p0.gif", dir / "link.gif");
  }
}

TEST(DirectorySplit, MergedMatchesAreThoseOfOneRead) {
  const ext4_place place;
  if (!place.root()) {
    GTEST_SKIP() << place.why_not();
  }
  struct split_case {
    unsigned readers;
    unsigned ranges_per_reader;
  };
  const split_case splits[] = {{2, 1}, {3, 7}, {8, 4}, {15, 3}, {64, 50}};
  int number = 0;
  for (const int count : {0, 1, 9, 300, 3000, 30000}) {
    const fs::path dir = *place.root() / ("d" + std::to_string(number++));
    fs::create_directory(dir);
    fill(dir, count);
    const search_result whole = search_in(dir, {1, 1, 0});
    EXPECT_EQ(whole.readers, 1U);
    const std::size_t pictures = std::accumulate(
        whole.matches.begin(), whole.matches.end(), std::size_t{0},
        [](std::size_t sum, const std::vector<std::string>& names) { return sum + names.size(); });
    EXPECT_EQ(pictures, count == 0 ? 0 : static_cast<std::size_t>(count - count / 4 + 1));
    for (const split_case& c : splits) {
      const search_result split = search_in(dir, {c.readers, c.ranges_per_reader, 0});
      EXPECT_EQ(split.matches, whole.matches) << count << " files, " << c.readers << " readers";
      // An indexed directory is split; the others are read whole.
      if (is_indexed(dir) && talvek::directory_split_built()) {
        EXPECT_GT(split.readers, 1U) << count << " files";
      } else {
        EXPECT_EQ(split.readers, 1U) << count << " files";
      }
    }
  }
}

// The lowest descriptor free: a limit of that many leaves none for a
// reader's own.
rlim_t lowest_free_descriptor() {
  int fd = 0;
  while (fcntl(fd, F_GETFD) != -1) {
    ++fd;
  }
  return static_cast<rlim_t>(fd);
}

bool set_limit(int resource, rlim_t limit) {
  const rlimit rl{limit, limit};
  return setrlimit(resource, &rl) == 0;
}

// At every limit the readers meet, the matches are those of one read, and
// the readers that could not be had leave their ranges to the scan's
// thread: by the count of those that read, all when nothing limits them,
// one when no thread or descriptor can be had, or the memory is limited.
TEST(DirectorySplit, EveryLimitKeepsEveryRange) {
  const ext4_place place;
  if (!place.root()) {
    GTEST_SKIP() << place.why_not();
  }
  const fs::path dir = *place.root() / "limits";
  fs::create_directory(dir);
  fill(dir, 6000);
  for (fs::path p = dir; p != p.root_path(); p = p.parent_path()) {
    if (p == fs::temp_directory_path()) {
      break;
    }
    fs::permissions(p, fs::perms::all);
  }
  const search_result whole = search_in(dir, {1, 1, 0});
  constexpr unsigned readers = 8;
  struct limit_case {
    const char* name;
    std::function<bool()> limit;
    bool all_readers;
  };
  const limit_case cases[] = {
      {"no limit", [] { return true; }, true},
      {"no descriptor to spare",
       [] { return set_limit(RLIMIT_NOFILE, lowest_free_descriptor() + 1); }, false},
      {"one descriptor each", [] { return set_limit(RLIMIT_NOFILE, lowest_free_descriptor() + 2); },
       true},
      {"no thread", [] { return become_nobody() && set_limit(RLIMIT_NPROC, 1); }, false},
      {"address space", [] { return set_limit(RLIMIT_AS, rlim_t{768} << 20U); }, false},
  };
  for (const limit_case& c : cases) {
    if (std::string(c.name) == "no thread" && !running_as_root()) {
      continue;  // the process limit binds only a user that is not root
    }
    if (std::string(c.name) == "address space" && (sanitized_build || emulated_build)) {
      // The sanitizers' shadow memory needs more, and an emulator keeps
      // the limit to itself.
      continue;
    }
    if (std::string(c.name).find("descriptor") != std::string::npos && address_sanitized_build) {
      // UndefinedBehaviorSanitizer tests a thread's start object through a
      // pipe, which it cannot make with no descriptor to spare.
      continue;
    }
    const run_result r = run_in_child(dir, [&c, &whole] {
      if (!c.limit()) {
        return 99;
      }
      const search_result split = search_all({readers, 4, 0});
      if (split.matches != whole.matches) {
        return 1;
      }
      std::printf("%u", split.readers);
      std::fflush(stdout);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    // The scan's thread opened the directory before the limit on
    // descriptors binds its readers, which open theirs one per table.
    if (thread_sanitized_build && std::string(c.name) == "one descriptor each") {
      continue;  // its build keeps one table for all threads
    }
    const bool split = c.all_readers && talvek::directory_split_built();
    EXPECT_EQ(r.out, split ? std::to_string(readers) : "1") << c.name;
  }
}

}  // namespace
}  // namespace talvek_test
