// Runs on a FUSE file system (tests/fuse_fixture.cpp) with the faults that
// some FUSE file systems have: no statfs, directories with a link count
// of 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

#ifdef TALVEK_FUSE_FIXTURE
constexpr const char* fixture = TALVEK_FUSE_FIXTURE;
#else
constexpr const char* fixture = nullptr;
#endif

bool is_mount_point(const fs::path& at) {
  struct stat here {};
  struct stat above {};
  return stat(at.c_str(), &here) == 0 && stat(at.parent_path().c_str(), &above) == 0 &&
         here.st_dev != above.st_dev;
}

// The fixture's files of backing, mounted at a directory of its own for
// one test, with the fixture's options. mounted() is false where FUSE
// cannot mount here (no /dev/fuse, no permission).
class fuse_mount {
 public:
  fuse_mount(const fs::path& backing, const std::vector<std::string>& options) {
    if (fixture == nullptr) {
      return;
    }
    std::vector<std::string> args = {fixture, backing.string(), at().string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(),
                   [](std::string& arg) { return arg.data(); });
    daemon_ = fork();
    if (daemon_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int tries = 0; tries < 500 && daemon_ > 0 && !is_mount_point(at()); ++tries) {
      if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
        daemon_ = -1;  // it could not mount, and ended
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mounted_ = daemon_ > 0 && is_mount_point(at());
  }
  ~fuse_mount() {
    if (daemon_ <= 0) {
      return;
    }
    if (mounted_ && umount2(at().c_str(), MNT_DETACH) != 0) {
      unmount_as_user();
    }
    for (int tries = 0; tries < 500 && waitpid(daemon_, nullptr, WNOHANG) == 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (tries == 300) {
        kill(daemon_, SIGKILL);
      }
    }
  }
  // Where this user may not unmount it, fusermount3 may.
  void unmount_as_user() const {
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("fusermount3", "fusermount3", "-u", "-z", at().c_str(), nullptr);
      _exit(127);
    }
    if (pid > 0) {
      waitpid(pid, nullptr, 0);
    }
  }
  fuse_mount(const fuse_mount&) = delete;
  fuse_mount& operator=(const fuse_mount&) = delete;

  [[nodiscard]] bool mounted() const noexcept { return mounted_; }
  [[nodiscard]] const fs::path& at() const noexcept { return dir_.path(); }

 private:
  scoped_temp_dir dir_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
};

std::string why_not_mounted() {
  return fixture == nullptr ? "built without libfuse3" : "FUSE cannot mount here";
}

struct pictures {
  pictures() {
    write_file(dir / "Notes.txt", std::string("my notes\n"));
    write_file(dir / "SUNSET.GIF", gif_bytes(320, 200, 0xF7));
    write_file(dir / "logo.gif", gif_bytes(64, 48, 0xF3));
  }
  const std::string listed =
      line("logo.gif", 64, 48, 16, 29) + line("SUNSET.GIF", 320, 200, 256, 29);
  scoped_temp_dir dir;
};

// Where statfs gives ENOSYS, the file system cannot be told from a
// kernel's: a report file that the run creates is written; a file that
// was there is refused, as one that may hold the kernel's data.
TEST(Fuse, WithoutStatfsANewReportIsWritten) {
  if (!file_system_types_told) {
    GTEST_SKIP() << file_system_types_untold;
  }
  const std::string earlier =
      full_banner() + line("old.gif", 1, 1, 2, 29) + "\n\n" + report_summary(1, 0, 0, "r.txt");
  for (const bool there_before : {false, true}) {
    SCOPED_TRACE(there_before ? "an earlier report" : "a new name");
    const pictures p;
    if (there_before) {
      write_file(p.dir / "r.txt", earlier);
    }
    const fuse_mount fuse(p.dir.path(), {"--no-statfs"});
    if (!fuse.mounted()) {
      GTEST_SKIP() << why_not_mounted();
    }
    const run_result r = run_talvek(fuse.at(), {"r.txt"});
    EXPECT_EQ(r.exit_code, 0);
    if (there_before) {
      EXPECT_EQ(r.err, refused_other);
      EXPECT_EQ(r.out, full_banner() + p.listed + screen_summary(2, 0, 0));
      EXPECT_EQ(read_file(p.dir / "r.txt"), earlier);
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, short_banner() + processing + ".." + report_summary(2, 0, 0, "r.txt"));
      EXPECT_EQ(read_file(p.dir / "r.txt"),
                full_banner() + p.listed + "\n\n" + report_summary(2, 0, 0, "r.txt"));
    }
  }
}

// A link count of 0 alone is no removed directory: its read gave entries.
TEST(Fuse, DirectoryWithLinkCountZeroIsListedWhole) {
  const pictures p;
  const fuse_mount fuse(p.dir.path(), {"--zero-dir-links"});
  if (!fuse.mounted()) {
    GTEST_SKIP() << why_not_mounted();
  }
  struct stat st {};
  ASSERT_EQ(stat(fuse.at().c_str(), &st), 0);
  ASSERT_EQ(st.st_nlink, 0U) << "the fixture did not give the link count asked for";
  const run_result r = run_talvek(fuse.at(), {});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, full_banner() + p.listed + screen_summary(2, 0, 0));
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace talvek_test
