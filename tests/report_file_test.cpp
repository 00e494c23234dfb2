// The report file named on the command line: which files are written and
// which are refused, whatever name or link leads to them, and report runs
// that meet low memory, a failing call, a closed pipe or a file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talvek/driver.h"
#include "test_support.h"

// g++ 12 wants every member named in a designated initializer, even one
// with a default; the table names only what differs from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// The directory of `talvek *` in the examples: two pictures, two other
// files.
struct pictures_and_notes {
  pictures_and_notes() {
    write_file(dir / "Notes.txt", std::string("my notes\n"));
    write_file(dir / "SUNSET.GIF", gif_bytes(320, 200, 0xF7));
    write_file(dir / "album.jpg", std::string("\xFF\xD8\xFF\xE0 a photo"));
    write_file(dir / "logo.gif", gif_bytes(64, 48, 0xF3));
  }
  // A screen run here; a report run's file and its screen.
  [[nodiscard]] std::string screen() const {
    return full_banner() + listed + screen_summary(2, 0, 0);
  }
  [[nodiscard]] std::string report(const std::string& name) const {
    return full_banner() + listed + "\n\n" + report_summary(2, 0, 0, name);
  }
  [[nodiscard]] static std::string report_screen(const std::string& name) {
    return short_banner() + processing + ".." + report_summary(2, 0, 0, name);
  }
  const std::string listed =
      line("logo.gif", 64, 48, 16, 29) + line("SUNSET.GIF", 320, 200, 256, 29);
  scoped_temp_dir dir;
};

// What an earlier run left, and the same with the user's notes added.
const std::string earlier_report =
    full_banner() + line("old.gif", 1, 1, 2, 29) + "\n\n" + report_summary(1, 0, 0, "rep.txt");
const std::string older_report_with_notes =
    report_start + "0.9  -  1-2-90\n         old.gif\t\t1x1x2\t\t29 \n\nnotes of mine\n";

// strace with the fault injected into the calls on the name, as the program
// names it in dir and as strace names a descriptor's file: by its full
// path, which strace cannot find from the name when nothing is there yet.
std::vector<std::string> injecting(const std::string& fault, const fs::path& dir,
                                   const std::string& name) {
  return traced(
             {"-o", "/dev/null", "-P", name, "-P", (dir / name).string(), "-e", "inject=" + fault})
      .wrapper;
}

enum class outcome { written, picture_refused, other_refused, not_opened };

struct report_case {
  const char* what;
  std::function<void(const fs::path&)> make;  // puts the entry in place
  std::vector<std::string> args;
  outcome expected;
  std::string kept;    // an entry whose bytes must stay as they were
  std::string absent;  // a name that must still not exist after the run
  std::string stdin_path = "/dev/null";
  bool reader = false;  // args[0] is a FIFO, opened for reading first
  bool as_nobody = false;
  bool readable = true;  // the report can be read back from args[0]
  std::string fault;     // injected by strace into the calls on args[0]
};

void nothing(const fs::path& /*dir*/) {}

std::function<void(const fs::path&)> file(const std::string& name, const std::string& text) {
  return [=](const fs::path& dir) {
    fs::create_directories((dir / name).parent_path());
    write_file(dir / name, text);
  };
}

std::function<void(const fs::path&)> fifo(const std::string& name) {
  return [=](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0); };
}

std::function<void(const fs::path&)> symlink(const std::string& target, const std::string& name) {
  return [=](const fs::path& dir) { fs::create_symlink(target, dir / name); };
}

// Writable for the user who runs the program, not readable.
void make_write_only(const fs::path& path, const std::string& text) {
  write_file(path, text);
  if (running_as_root()) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  fs::permissions(path, fs::perms::owner_write);
}

std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> chunk{};
  for (ssize_t n = 0; (n = read(fd, chunk.data(), chunk.size())) > 0;) {
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return text;
}

const std::vector<report_case>& report_cases() {
  static const std::vector<report_case> cases = {
      {.what = "symbolic link to a picture",
       .make = symlink("logo.gif", "out.txt"),
       .args = {"out.txt"},
       .expected = outcome::other_refused,
       .kept = "logo.gif"},
      {.what = "hard link to a picture, report type given",
       .make = [](const fs::path& dir) { fs::create_hard_link(dir / "logo.gif", dir / "h.txt"); },
       .args = {"h.txt", "1"},
       .expected = outcome::other_refused,
       .kept = "logo.gif"},
      {.what = "standard input from a picture",
       .make = nothing,
       .args = {"/dev/stdin"},
       .expected = outcome::other_refused,
       .kept = "logo.gif",
       .stdin_path = "logo.gif"},
      {.what = "talvek * in byte order",
       .make = nothing,
       .args = {"Notes.txt", "SUNSET.GIF", "album.jpg", "logo.gif"},
       .expected = outcome::other_refused,
       .kept = "Notes.txt"},
      {.what = "talvek * in dictionary order",
       .make = nothing,
       .args = {"album.jpg", "logo.gif", "Notes.txt", "SUNSET.GIF"},
       .expected = outcome::other_refused,
       .kept = "album.jpg"},
      {.what = "hidden picture",
       .make = file(".x.gif", "GIF89a"),
       .args = {".x.gif"},
       .expected = outcome::picture_refused,
       .kept = ".x.gif"},
      {.what = "name that is only an extension",
       .make = file(".PcX", "\x0A\x05\x01"),
       .args = {".PcX"},
       .expected = outcome::picture_refused,
       .kept = ".PcX"},
      {.what = "earlier report named like a picture",
       .make = file("sub/rep.gif", earlier_report),
       .args = {"sub/rep.gif"},
       .expected = outcome::picture_refused,
       .kept = "sub/rep.gif"},
      {.what = "FIFO named like a picture",
       .make = fifo("f.puz"),
       .args = {"f.puz"},
       .expected = outcome::picture_refused},
      {.what = "dangling link named like a picture",
       .make = symlink("new.txt", "d.gif"),
       .args = {"d.gif"},
       .expected = outcome::picture_refused,
       .absent = "new.txt"},
      {.what = "new hidden picture name",
       .make = nothing,
       .args = {".new.gif"},
       .expected = outcome::written},
      {.what = "directory named like a picture holding the report",
       .make = [](const fs::path& dir) { fs::create_directory(dir / "pics.gif"); },
       .args = {"pics.gif/r.txt"},
       .expected = outcome::written},
      {.what = "earlier report",
       .make = file("rep.txt", earlier_report),
       .args = {"rep.txt"},
       .expected = outcome::written},
      {.what = "older report with notes added",
       .make = file("rep.txt", older_report_with_notes),
       .args = {"rep.txt"},
       .expected = outcome::written},
      {.what = "nothing but the start of a report",
       .make = file("rep.txt", report_start),
       .args = {"rep.txt"},
       .expected = outcome::written},
      {.what = "one byte short of the start of a report",
       .make = file("rep.txt", report_start.substr(0, report_start.size() - 1)),
       .args = {"rep.txt"},
       .expected = outcome::other_refused,
       .kept = "rep.txt"},
      {.what = "empty file",
       .make = file("rep.txt", ""),
       .args = {"rep.txt"},
       .expected = outcome::written},
      {.what = "kernel setting through a link (size 0, holds data)",
       .make = symlink("/proc/self/comm", "out.txt"),
       .args = {"out.txt"},
       .expected = outcome::other_refused},
      {.what = "file that can be written but not read",
       .make = [](const fs::path& dir) { make_write_only(dir / "w.txt", "private notes\n"); },
       .args = {"w.txt"},
       .expected = outcome::other_refused,
       .kept = "w.txt",
       .as_nobody = true},
      {.what = "file of size 0 that can be written but not read",
       .make = [](const fs::path& dir) { make_write_only(dir / "w.txt", ""); },
       .args = {"w.txt"},
       .expected = outcome::other_refused,
       .as_nobody = true},
      {.what = "file of size 0 whose first byte cannot be read",
       .make = file("rep.txt", ""),
       .args = {"rep.txt"},
       .expected = outcome::other_refused,
       .kept = "rep.txt",
       .fault = "pread64:error=EINVAL"},
      {.what = "earlier report that cannot be read",
       .make = file("rep.txt", earlier_report),
       .args = {"rep.txt"},
       .expected = outcome::other_refused,
       .kept = "rep.txt",
       .fault = "pread64:error=EIO"},
      {.what = "new name where the file system cannot be told (FUSE without statfs)",
       .make = nothing,
       .args = {"r.txt"},
       .expected = outcome::written,
       .fault = offset_call("fstatfs") + ":error=ENOSYS"},
      {.what = "earlier report where the file system cannot be told",
       .make = file("rep.txt", earlier_report),
       .args = {"rep.txt"},
       .expected = outcome::other_refused,
       .kept = "rep.txt",
       .fault = offset_call("fstatfs") + ":error=ENOSYS"},
      {.what = "name that leads to another file (an earlier report) when read",
       .make =
           [](const fs::path& dir) {
             write_file(dir / "w.txt", std::string("my notes\n"));
             write_file(dir / "old.txt", earlier_report);
           },
       .args = {"w.txt"},
       .expected = outcome::other_refused,
       .kept = "w.txt",
       .stdin_path = "old.txt",
       .fault = open_calls + ":retval=0:when=2"},  // the reading open gives standard input
      {.what = "FIFO without a reader",
       .make = fifo("f.txt"),
       .args = {"f.txt"},
       .expected = outcome::not_opened},
      {.what = "FIFO with a reader",
       .make = fifo("f.txt"),
       .args = {"f.txt"},
       .expected = outcome::written,
       .reader = true},
      {.what = "dangling link",
       .make = symlink("new.txt", "d.txt"),
       .args = {"d.txt"},
       .expected = outcome::not_opened,
       .absent = "new.txt"},
      {.what = "directory",
       .make = [](const fs::path& dir) { fs::create_directory(dir / "d.txt"); },
       .args = {"d.txt"},
       .expected = outcome::not_opened},
      {.what = "directory named like a picture",
       .make = [](const fs::path& dir) { fs::create_directory(dir / "d.gif"); },
       .args = {"d.gif"},
       .expected = outcome::not_opened},
      {.what = "socket",
       .make = [](const fs::path& dir) { make_socket(dir / "s.txt"); },
       .args = {"s.txt"},
       .expected = outcome::not_opened},
      {.what = "character device",
       .make = nothing,
       .args = {"/dev/null"},
       .expected = outcome::written,
       .readable = false},
  };
  return cases;
}

std::string error_of(outcome expected) {
  switch (expected) {
    case outcome::picture_refused:
      return refused_picture;
    case outcome::other_refused:
      return refused_other;
    case outcome::not_opened:
      return cannot_open;
    case outcome::written:
      break;
  }
  return "";
}

TEST(ReportFile, WritesOnlyEmptyFilesEarlierReportsFifosAndDevices) {
  rows_not_run skipped;
  for (const report_case& c : report_cases()) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && !can_run_as_nobody()) {
      skipped.add(c.what, "needs setpriv to run as an unprivileged user");
      continue;
    }
    if (!c.fault.empty() && !have_program(strace_program)) {
      skipped.add(c.what, "needs strace to inject the fault");
      continue;
    }
    if (c.fault.starts_with(offset_call("fstatfs")) && !file_system_types_told) {
      skipped.add(c.what, file_system_types_untold);
      continue;
    }
    const pictures_and_notes p;
    c.make(p.dir.path());
    const std::string kept_before = c.kept.empty() ? "" : read_file(p.dir / c.kept);
    const std::string& name = c.args.front();
    const int reader = c.reader ? open((p.dir / name).c_str(), O_RDONLY | O_NONBLOCK) : -1;
    run_options options;
    options.stdin_path = c.stdin_path;
    options.as_nobody = c.as_nobody;
    if (!c.fault.empty()) {
      options.wrapper = injecting(c.fault, p.dir.path(), name);
    }
    const run_result r = run_talvek(p.dir.path(), c.args, options);

    EXPECT_EQ(without_strace_notes(r.err), error_of(c.expected));
    EXPECT_EQ(r.exit_code, 0);
    if (c.expected == outcome::written) {
      EXPECT_EQ(r.out, pictures_and_notes::report_screen(name));
      if (c.reader) {
        EXPECT_EQ(read_all(reader), p.report(name));
      } else if (c.readable) {
        EXPECT_EQ(read_file(p.dir / name), p.report(name));
      }
    } else {
      EXPECT_EQ(r.out, p.screen());
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(read_file(p.dir / c.kept), kept_before);
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(p.dir / c.absent)));
    }
    if (reader >= 0) {
      close(reader);
    }
  }
  if (skipped.count() == report_cases().size()) {
    GTEST_SKIP() << skipped.text();
  }
}

// Reading some kernel files consumes what they hold (the kernel log), and
// a report would replace a setting: each kernel file that this user can
// open for writing is refused without a read. Every read and write on it
// is made to fail, so that a fault here cannot change it either.
TEST(ReportFile, KernelFileIsRefusedWithoutARead) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace to see the calls on the file";
  }
  if (!file_system_types_told) {
    GTEST_SKIP() << file_system_types_untold;
  }
  const std::vector<std::string> kernel_files = {
      "/proc/" + std::to_string(getpid()) + "/comm",  // a setting of size 0
      "/proc/kmsg",                                   // the kernel log, for root
      "/sys/kernel/mm/transparent_hugepage/enabled",  // a setting with a size, for root
      "/sys/devices/virtual/net/lo/tx_queue_len",
  };
  const std::string calls =
      "read,pread64,readv,preadv,preadv2,write,pwrite64,writev," + offset_call("ftruncate");
  const std::string fstatfs = offset_call("fstatfs");
  const std::string traced_calls = std::string("trace=").append(fstatfs).append(",").append(calls);
  rows_not_run skipped;
  for (const std::string& path : kernel_files) {
    SCOPED_TRACE(path);
    const int writable = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writable < 0) {
      skipped.add(path, "cannot be opened for writing here");
      continue;
    }
    close(writable);
    const pictures_and_notes p;
    const fs::path log = p.dir / "calls.log";
    const run_options under_strace =
        traced({"-o", log, "-P", path, "-e", traced_calls, "-e", "inject=" + calls + ":error=EIO"});
    const run_result r = run_talvek(p.dir.path(), {path}, under_strace);
    EXPECT_EQ(without_strace_notes(r.err), refused_other);
    EXPECT_EQ(r.out, p.screen());
    EXPECT_EQ(r.exit_code, 0);
    const std::string seen = read_file(log);
    EXPECT_NE(seen.find(fstatfs + "("), std::string::npos) << "the file's calls were not seen";
    EXPECT_EQ(seen.find("read"), std::string::npos) << seen;
  }
  if (skipped.count() == kernel_files.size()) {
    GTEST_SKIP() << skipped.text();
  }
}

bool write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    close(fd);
  }
  return written;
}

// Gives this child a mount namespace of its own, inside a user namespace
// of its own where it is not root, and covers /proc there with an empty
// file system. False where the system allows neither.
bool without_proc() {
  const std::string uid = std::to_string(geteuid());
  const std::string gid = std::to_string(getegid());
  const bool own_namespace =
      unshare(CLONE_NEWNS) == 0 ||
      (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_text("/proc/self/setgroups", "deny") &&
       write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
       write_text("/proc/self/gid_map", gid + " " + gid + " 1"));
  return own_namespace && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && access("/proc/self", F_OK) != 0;
}

TEST(ReportFile, IsToldByItsContentWithoutProc) {
  constexpr int no_namespace = 99;
  struct {
    const char* what;
    std::string before;
    bool written;
  } const cases[] = {
      {"earlier report", earlier_report, true},
      {"empty file", "", true},
      {"one byte short of the start of a report", report_start.substr(0, report_start.size() - 1),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pictures_and_notes p;
    write_file(p.dir / "rep.txt", c.before);
    const run_result r = run_in_child(p.dir.path(), [] {
      return without_proc() ? run_main({"talvek", "rep.txt"}) : no_namespace;
    });
    if (r.exit_code == no_namespace) {
      GTEST_SKIP() << "cannot make a mount namespace without /proc here: needs root or user "
                      "namespaces";
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.written ? "" : refused_other);
    EXPECT_EQ(read_file(p.dir / "rep.txt"), c.written ? p.report("rep.txt") : c.before);
  }
}

// Standard output and the error stream, which the shell may have pointed
// at the report's own file: the run is a screen run then. A device has
// nothing to overwrite and takes both.
TEST(ReportFile, IsNeverTheListingsOwnOutput) {
  const std::string screen = pictures_and_notes().screen();
  struct {
    const char* script;  // run by sh, with the program as $0
    std::string before;  // out.txt before the run
    std::string file;    // out.txt after it
    std::string out;
    std::string err;
  } const cases[] = {
      {R"(exec "$0" out.txt > out.txt)", "", screen, "", cannot_open},
      {R"(exec "$0" out.txt >> out.txt)", earlier_report, earlier_report + screen, "", cannot_open},
      {R"(exec "$0" /dev/stdout > out.txt)", "", screen, "", cannot_open},
      {R"(exec "$0" /dev/stderr 2> out.txt)", "", cannot_open, screen, ""},
      {R"("$0" /dev/stdout | cat)", "", "", screen, cannot_open},
      {R"(exec "$0" /dev/null > /dev/null)", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const pictures_and_notes p;
    write_file(p.dir / "out.txt", c.before);
    run_options shell;
    shell.wrapper = {"/bin/sh", "-c", c.script};
    const run_result r = run_talvek(p.dir.path(), {}, shell);
    EXPECT_EQ(read_file(p.dir / "out.txt"), c.file);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 0);
  }
}

// As `talvek Notes.txt >log 2>&1` shows it: the refusal before the banner.
TEST(ReportFile, RefusalComesBeforeTheBanner) {
  const std::array<std::pair<const char*, std::string>, 2> refusals{
      {{"Notes.txt", refused_other}, {"SUNSET.GIF", refused_picture}}};
  for (const auto& [name, refusal] : refusals) {
    SCOPED_TRACE(name);
    const pictures_and_notes p;
    const run_result r = run_in_child(p.dir.path(), [report_name = name] {
      dup2(STDOUT_FILENO, STDERR_FILENO);
      std::string program = "talvek";
      std::string report = report_name;
      std::array<char*, 3> argv{program.data(), report.data(), nullptr};
      return talvek::main(2, argv.data());
    });
    EXPECT_EQ(r.out, refusal + p.screen());
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(ReportFile, IsCreatedWithTheUsualPermissionsAndShowsItsNameAsTheListingShowsNames) {
  const scoped_temp_dir dir;
  const std::string name = "odd\tname \x1b]0;title\a\xff.txt";
  const std::string shown = "odd?name ?]0;title??.txt";
  const mode_t old_mask = umask(022);
  const run_result r = run_talvek(dir.path(), {name, "2"});
  umask(old_mask);
  EXPECT_EQ(r.err, no_graphics);
  EXPECT_EQ(r.out, short_banner() + processing + report_summary(0, 0, 0, shown));
  EXPECT_EQ(read_file(dir / name), full_banner() + report_summary(0, 0, 0, shown));
  struct stat st {};
  ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644U);
}

// Under a umask that takes the owner's read right, the new report cannot be
// opened for reading: a file the run created is written without being read.
TEST(ReportFile, NewReportIsWrittenWhereItsMakerCannotReadIt) {
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
  }
  const pictures_and_notes p;
  fs::permissions(p.dir.path(), fs::perms::all);
  run_options nobody;
  nobody.as_nobody = true;
  const mode_t old_mask = umask(0444);
  const run_result r = run_talvek(p.dir.path(), {"new.txt"}, nobody);
  umask(old_mask);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, pictures_and_notes::report_screen("new.txt"));
  EXPECT_EQ(r.exit_code, 0);
  fs::permissions(p.dir / "new.txt", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(read_file(p.dir / "new.txt"), p.report("new.txt"));
}

// Its only reader is this program, which does not read it in a report run:
// the report would fill it and wait for ever.
TEST(ReportFile, ThePipeOfStandardInputIsNotTaken) {
  const pictures_and_notes p;
  ASSERT_EQ(mkfifo((p.dir / "in").c_str(), 0644), 0);
  const int writer = open((p.dir / "in").c_str(), O_RDWR);  // so that the run's open returns
  // cppcheck-suppress resourceLeak ; the assertion returns only when nothing was opened
  ASSERT_GE(writer, 0);
  run_options options;
  options.stdin_path = (p.dir / "in").string();
  const run_result r = run_talvek(p.dir.path(), {"/dev/stdin"}, options);
  close(writer);
  EXPECT_EQ(r.err, cannot_open);
  EXPECT_EQ(r.out, p.screen());
  EXPECT_EQ(r.exit_code, 0);
}

// Each call that the opening makes fails in turn; the earlier report stays
// as it was, the run a screen run.
TEST(ReportFile, FailingCallWhileOpeningLeavesTheFileAsItWas) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace";
  }
  if (emulated_build) {
    GTEST_SKIP() << "the failing call would fail qemu-user's own calls as well";
  }
  for (const std::string& call : {offset_call("fcntl"), offset_call("ftruncate")}) {
    SCOPED_TRACE(call);
    const pictures_and_notes p;
    write_file(p.dir / "rep.txt", older_report_with_notes);
    const run_options injected = traced({"-o", "/dev/null", "-e", "inject=" + call + ":error=EIO"});
    const run_result r = run_talvek(p.dir.path(), {"rep.txt"}, injected);
    if (r.err.find("ptrace") != std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    }
    EXPECT_TRUE(r.err.starts_with(cannot_open)) << r.err;
    EXPECT_EQ(read_file(p.dir / "rep.txt"), older_report_with_notes);
  }
}

TEST(ReportRun, ClosedStandardOutputDoesNotCutTheReport) {
  // Enough pictures that the dots fill the standard output buffer well
  // before the end: the pipe is found closed in the middle of the run.
  const scoped_temp_dir dir;
  constexpr int pictures = 70'000;
  std::string lines;
  for (const std::string& name :
       write_numbered_files(dir.path(), pictures, "p%05d.gif", gif_bytes(2, 2, 0))) {
    lines += line(name, 2, 2, 2, 29);
  }
  run_options closed;
  closed.stdout_to_closed_pipe = true;
  const run_result r = run_talvek(dir.path(), {"r.txt"}, closed);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, cannot_write_stdout);
  EXPECT_TRUE(read_file(dir / "r.txt") ==
              full_banner() + lines + "\n\n" + report_summary(pictures, 0, 0, "r.txt"));
}

TEST(ReportRun, RefusedReportLeavesAScreenRunThatEndsByAClosedPipe) {
  const pictures_and_notes p;
  run_options closed;
  closed.stdout_to_closed_pipe = true;
  const run_result r = run_talvek(p.dir.path(), {"Notes.txt"}, closed);
  EXPECT_EQ(r.term_signal, SIGPIPE);
  EXPECT_EQ(r.err, refused_other);
}

TEST(ReportRun, FileSizeLimitIsAWriteError) {
  const scoped_temp_dir dir;
  std::string lines;
  for (int i = 10; i < 40; ++i) {
    const std::string name = "p" + std::to_string(i) + ".gif";
    write_file(dir / name, gif_bytes(1, 1, 0));
    lines += line(name, 1, 1, 2, 29);
  }
  const std::string report = full_banner() + lines + "\n\n" + report_summary(30, 0, 0, "r.txt");
  const std::string report_screen =
      short_banner() + processing + std::string(30, '.') + report_summary(30, 0, 0, "r.txt");
  const std::string screen = full_banner() + lines + screen_summary(30, 0, 0);
  ASSERT_GT(report.size(), 1024U);
  ASSERT_LT(report_screen.size(), 1024U);
  ASSERT_GT(report_screen.size(), 256U);
  struct {
    std::vector<std::string> args;
    std::size_t limit;  // bytes a file may have
    std::string err;
    std::string out;
  } const cases[] = {
      {{"r.txt"}, 1024, cannot_write_report, report_screen},
      {{}, 512, cannot_write_stdout, screen.substr(0, 512)},  // before the first pause
      {{"r.txt"}, 256, cannot_write_report + cannot_write_stdout, report_screen.substr(0, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.args.size()) + " arguments, limit " + std::to_string(c.limit));
    fs::remove(dir / "r.txt");
    run_options limited;
    limited.limits = {{RLIMIT_FSIZE, rlim_t{c.limit}}};
    const run_result r = run_talvek(dir.path(), c.args, limited);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    if (!c.args.empty()) {
      EXPECT_EQ(read_file(dir / "r.txt"), report.substr(0, c.limit));
    }
  }
}

// A file system mounted for one test, unmounted with it; mounted() is
// false where this user may not mount it.
class scoped_mount {
 public:
  scoped_mount(const fs::path& at, const char* type, const char* data) : at_(at) {
    fs::create_directory(at);
    mounted_ = mount("none", at.c_str(), type, 0, data) == 0;
  }
  ~scoped_mount() {
    if (mounted_) {
      umount2(at_.c_str(), MNT_DETACH);
    }
  }
  scoped_mount(const scoped_mount&) = delete;
  scoped_mount& operator=(const scoped_mount&) = delete;
  [[nodiscard]] bool mounted() const noexcept { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Fills the file system of dir until not one more byte fits.
void fill(const fs::path& dir) {
  const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // cppcheck-suppress resourceLeak ; the assertion returns only when nothing was opened
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, "x", 1) > 0) {
  }
  close(fd);
}

// A file-size limit of 0 for the program alone: the files that capture
// its output take its error stream and standard output through a pipe.
const std::vector<std::string> no_file_size = {"/bin/bash", "-o", "pipefail", "-c",
                                               R"((ulimit -f 0 && exec "$0" "$@") 2>&1 | cat)"};

// The calls that write a file stream's buffer: glibc's write, musl's
// writev.
const std::string report_writes = "write,writev";

// A report file that the run created and could not write a byte into is
// taken back, whatever the write failed on; one that was there stays.
TEST(ReportRun, NewReportThatGotNothingIsRemoved) {
  struct {
    const char* what;
    const char* name;
    std::string earlier;               // empty: a new name
    std::string fault;                 // injected by strace into the calls on the name
    std::vector<std::string> wrapper;  // no_file_size: the error stream on standard output
    bool full = false;                 // the name is on a file system that is full
  } const cases[] = {
      {"file-size limit 0", "r.txt", "", "", no_file_size},
      {"every write fails (EIO)", "r.txt", "", report_writes + ":error=EIO"},
      {"file system full (ENOSPC)", "full/r.txt", "", "", {}, true},
      {"earlier report whose writes fail", "r.txt", earlier_report, report_writes + ":error=EIO"},
  };
  rows_not_run skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fault.empty() && !have_program(strace_program)) {
      skipped.add(c.what, "needs strace to inject the fault");
      continue;
    }
    if (!c.wrapper.empty() && thread_sanitized_build) {
      // Its runtime writes a file of its own before main, which the limit
      // ends by SIGXFSZ.
      skipped.add(c.what, "ThreadSanitizer's runtime cannot start under a file-size limit of 0");
      continue;
    }
    const pictures_and_notes p;
    std::optional<scoped_mount> small;
    if (c.full) {
      small.emplace(p.dir / "full", "tmpfs", "size=8k");
      if (!small->mounted()) {
        skipped.add(c.what, "cannot mount a tmpfs here: needs root");
        continue;
      }
      fill(p.dir / "full");
    }
    if (!c.earlier.empty()) {
      write_file(p.dir / c.name, c.earlier);
    }
    run_options options;
    options.wrapper = c.fault.empty() ? c.wrapper : injecting(c.fault, p.dir.path(), c.name);
    const run_result r = run_talvek(p.dir.path(), {c.name}, options);
    const std::string screen = pictures_and_notes::report_screen(c.name);
    if (c.wrapper.empty()) {
      EXPECT_EQ(without_strace_notes(r.err), cannot_write_report);
      EXPECT_EQ(r.out, screen);
    } else {
      EXPECT_EQ(r.out, screen + cannot_write_report);
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(fs::exists(p.dir / c.name), !c.earlier.empty());
  }
  if (skipped.count() == std::size(cases)) {
    GTEST_SKIP() << skipped.text();
  }
}

// Creating a file on an mqueue file system makes a message queue, which
// is no report: it goes again, with the screen run. The queues are the
// IPC namespace's, seen by every mqueue mount in it: the name is this
// test's own.
TEST(ReportFile, KernelObjectTheRunCreatedIsRemoved) {
  const pictures_and_notes p;
  const scoped_mount queues(p.dir / "mq", "mqueue", nullptr);
  if (!queues.mounted()) {
    GTEST_SKIP() << "cannot mount an mqueue file system here: needs root";
  }
  const std::string name = "mq/talvek-test-" + std::to_string(getpid()) + ".txt";
  const run_result r = run_talvek(p.dir.path(), {name});
  const bool left = fs::exists(p.dir / name);
  fs::remove(p.dir / name);
  EXPECT_EQ(r.err, refused_other);
  EXPECT_EQ(r.out, p.screen());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(left);
}

}  // namespace
}  // namespace talvek_test
