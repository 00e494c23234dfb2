// Runs in which the directory or a picture file cannot be read: the run
// lists what it could and ends with the failure's message and status 1.
// Faults are injected with strace, resource limits and permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// Injects the fault into the calls on the one path given: a name as the
// program spells it, or a directory, which strace matches by the
// descriptors open on it.
run_options injecting(const std::string& fault, const fs::path& path) {
  return traced({"-o", "/dev/null", "-P", path.string(), "-e", "inject=" + fault});
}

std::string program_err(const run_result& r) { return without_strace_notes(r.err); }

class InjectedHeaderFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program(strace_program)) {
      GTEST_SKIP() << "needs strace (Debian: strace) to inject faults";
    }
    write_file(dir / "a.gif", gif_bytes(16, 32, 0xF7));
    write_file(dir / "b.gif", gif_bytes(640, 480, 0x82));
    write_file(dir / "c.pcx", pcx_bytes(8, 1, 75, 75));
  }
  scoped_temp_dir dir;
};

TEST_F(InjectedHeaderFault, IsListedAsReadSoFarAndEndsTheRunWithAFailure) {
  struct fault_case {
    std::string fault;  // on the calls for b.gif
    std::string b_line;
    std::string err;
    int exit_code;
  };
  const std::string b_read = line("b.gif", 640, 480, 8, 29);
  const std::string b_unread = line("b.gif", 0, 0, 2, 29);
  const fault_case cases[] = {
      {"pread64:error=EIO", b_unread, pictures_failed, 1},
      {open_calls + ":error=EACCES", b_unread, pictures_failed, 1},  // size from the name
      {open_calls + ":error=EMFILE", b_unread, pictures_failed, 1},
      {"%fstat:error=EIO", line("b.gif", 0, 0, 2, 0), pictures_failed, 1},
      {"pread64:error=EINTR:when=1", b_read, "", 0},
      {open_calls + ":error=EINTR:when=1", b_read, "", 0},
      {open_calls + ":error=ENOENT", "", "", 0},  // gone since the search
  };
  for (const fault_case& c : cases) {
    const run_result r = run_talvek(dir.path(), {}, injecting(c.fault, "b.gif"));
    const int gif = c.b_line.empty() ? 1 : 2;
    EXPECT_EQ(r.out, full_banner() + line("a.gif", 16, 32, 256, 29) + c.b_line +
                         line("c.pcx", 75, 75, 256, 200) + screen_summary(gif, 1, 0))
        << c.fault;
    EXPECT_EQ(program_err(r), c.err) << c.fault;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.fault;
  }
}

TEST_F(InjectedHeaderFault, KernelOutOfMemoryIsTheOutOfMemoryEnd) {
  for (const std::string& fault : {open_calls + ":error=ENOMEM", std::string("%fstat:error=ENOMEM"),
                                   std::string("pread64:error=ENOMEM")}) {
    const run_result r = run_talvek(dir.path(), {"r.txt"}, injecting(fault, "b.gif"));
    EXPECT_EQ(r.out, short_banner() + processing) << fault;
    EXPECT_EQ(program_err(r), out_of_memory) << fault;
    EXPECT_EQ(r.exit_code, 1) << fault;
  }
}

TEST(DirectoryFault, ReadingThatFailsPartWayListsWhatWasRead) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace (Debian: strace) to inject faults";
  }
  const scoped_temp_dir dir;
  constexpr int pictures = 3000;  // more than one getdents64 call holds
  write_numbered_files(dir.path(), pictures, "picture%05d.gif", bytes{});
  const run_result r =
      run_talvek(dir.path(), {"r.txt"}, injecting("getdents64:error=EIO:when=2", dir.path()));
  const std::string report = read_file(dir / "r.txt");
  int listed = 0;
  for (std::size_t at = report.find("x0x2\t\t0 \n"); at != std::string::npos;
       at = report.find("x0x2\t\t0 \n", at + 1)) {
    ++listed;
  }
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, pictures);
  EXPECT_NE(report.find(report_summary(listed, 0, 0, "r.txt")), std::string::npos);
  EXPECT_EQ(program_err(r), directory_failed);
  EXPECT_EQ(r.exit_code, 1);

  const run_result oom =
      run_talvek(dir.path(), {}, injecting("getdents64:error=ENOMEM", dir.path()));
  EXPECT_EQ(oom.out, full_banner());
  EXPECT_EQ(program_err(oom), out_of_memory);
  EXPECT_EQ(oom.exit_code, 1);
}

TEST(DirectoryFault, EndMessagesComeOnceEachInTheirOrder) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace (Debian: strace) to inject faults";
  }
  const scoped_temp_dir dir;
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
    write_file(dir / name, gif_bytes(1, 1, 0));
  }
  // The directory's last read fails, so does every header read, and the
  // report cannot be written.
  const run_result r = run_talvek(
      dir.path(), {"/dev/full"},
      traced({"-o", "/dev/null", "-P", dir.path().string(), "-P", "a.gif", "-P", "b.gif", "-e",
              "inject=getdents64:error=EIO:when=2", "-e", "inject=pread64:error=EIO"}));
  EXPECT_EQ(r.out, short_banner() + processing + "..." + report_summary(3, 0, 0, "/dev/full"));
  EXPECT_EQ(program_err(r), directory_failed + pictures_failed + cannot_write_report);
  EXPECT_EQ(r.exit_code, 1);
}

TEST(DirectoryFault, LinkCountOfZeroAfterAReadThatGaveEntriesIsNoRemoval) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace (Debian: strace) to inject faults";
  }
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(16, 32, 0xF7));
  // The directory's second fstat, the one a check after its read would
  // make (glibc's opendir makes the first), returns without filling the
  // record: a link count of 0, as some FUSE file systems give.
  const run_result r = run_talvek(dir.path(), {}, injecting("%fstat:retval=0:when=2", dir.path()));
  EXPECT_EQ(r.out, full_banner() + line("a.gif", 16, 32, 256, 29) + screen_summary(1, 0, 0));
  EXPECT_EQ(program_err(r), "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(DirectoryFault, DirectoryThatCannotBeOpenedOrReadListsNothing) {
  const std::string nothing_listed = full_banner() + screen_summary(0, 0, 0);
  const std::string err = no_graphics + directory_failed;
  const scoped_temp_dir dir;
  write_file(dir / "a.gif", gif_bytes(1, 1, 0));

  // Search permission only: the pictures could be opened, not found.
  const fs::path x_only = dir / "x-only";
  fs::create_directory(x_only);
  write_file(x_only / "a.gif", gif_bytes(1, 1, 0));
  fs::permissions(x_only, running_as_root() ? fs::perms::owner_all | fs::perms::others_exec
                                            : fs::perms::owner_exec);
  run_options nobody;
  nobody.as_nobody = true;
  if (can_run_as_nobody()) {
    const run_result r = run_talvek(x_only, {}, nobody);
    EXPECT_EQ(r.out, nothing_listed);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_code, 1);
  } else {
    rows_not_run().add("search permission only", "needs setpriv to run as an unprivileged user");
  }
  fs::permissions(x_only, fs::perms::owner_all);

  // Removed while it is the current directory.
  const fs::path removed = dir / "removed";
  fs::create_directory(removed);
  const run_result gone = run_in_child(
      removed, [&removed] { return rmdir(removed.c_str()) == 0 ? run_main({"talvek"}) : 99; });
  EXPECT_EQ(gone.out, nothing_listed);
  EXPECT_EQ(gone.err, err);
  EXPECT_EQ(gone.exit_code, 1);

  // No descriptor left to open it with.
  const run_result no_fd = run_in_child(dir.path(), [] {
    const auto limit = static_cast<rlim_t>(lowest_free_descriptor());
    const rlimit rl{limit, limit};
    return setrlimit(RLIMIT_NOFILE, &rl) == 0 ? run_main({"talvek"}) : 99;
  });
  EXPECT_EQ(no_fd.out, nothing_listed);
  EXPECT_EQ(no_fd.err, err);
  EXPECT_EQ(no_fd.exit_code, 1);
}

TEST(ZeroSizeFile, IsListedEmptyAndNeverRead) {
  const scoped_temp_dir dir;
  // A pseudo-file of size 0 whose reading would give header values.
  fs::create_symlink("/proc/self/status", dir / "s.gif");
  fs::create_symlink("/proc/self/status", dir / "s.pcx");
  const run_result r = run_talvek(dir.path(), {});
  EXPECT_EQ(r.out, full_banner() + line("s.gif", 0, 0, 2, 0) + line("s.pcx", 0, 0, 1, 0) +
                       screen_summary(1, 1, 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);

  // Reading the kernel log consumes it; opening it does not.
  const int kmsg = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
  if (kmsg < 0 || !have_program(strace_program)) {
    GTEST_SKIP() << "/proc/kmsg cannot be opened here, or no strace: its case not run";
  }
  close(kmsg);
  fs::create_symlink("/proc/kmsg", dir / "k.gif");
  const fs::path log = dir / "trace.log";
  const run_result k =
      run_talvek(dir.path(), {"r.txt"},
                 traced({"-o", log.string(), "-P", "/proc/kmsg", "-e", "trace=read,pread64"}));
  EXPECT_EQ(k.exit_code, 0);
  EXPECT_NE(read_file(dir / "r.txt").find(line("k.gif", 0, 0, 2, 0)), std::string::npos);
  EXPECT_EQ(read_file(log).find("read("), std::string::npos);
  EXPECT_EQ(read_file(log).find("pread64("), std::string::npos);
}

}  // namespace
}  // namespace talvek_test
