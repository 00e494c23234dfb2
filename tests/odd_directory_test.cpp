// Directories that no one tidied: many names, files that change between the
// search and the read, names in no encoding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "talvek/host_read.h"
#include "test_support.h"

namespace talvek_test {
namespace {

TEST(OddDirectory, HundredThousandNamesMostNotPictures) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 95'000, "n%06d.txt", bytes{});
  std::string expected_lines;
  for (const std::string& name :
       write_numbered_files(dir.path(), 5000, "p%06d.GIF", gif_bytes(64, 32, 0xF3))) {
    expected_lines += line(name, 64, 32, 16, 29);
  }
  const run_result r = run_talvek(dir.path(), {"r.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "r.txt"),
            full_banner() + expected_lines + "\n\n" + report_summary(5000, 0, 0, "r.txt"));
}

TEST(OddDirectory, NamesInNoEncodingAreShownSafely) {
  const scoped_temp_dir dir;
  write_file(dir / "\xff\xfe.gif", gif_bytes(1, 2, 0));
  write_file(dir / "\x80.pcx", pcx_bytes(1, 1, 3, 4));
  write_file(dir / "ok\xc3.puz", puz_bytes(1, 1, 5, 6));
  const run_result r = run_talvek(dir.path(), {"r.txt", "2"});
  EXPECT_EQ(read_file(dir / "r.txt"),
            full_banner() + line("ok?.puz", 5, 6, 2, 200) + line("?.pcx", 3, 4, 2, 200) +
                line("??.gif", 1, 2, 2, 29) + report_summary(1, 1, 1, "r.txt"));
  EXPECT_EQ(r.exit_code, 0);
}

// Changes the directory at the moment a header file is about to be opened:
// the file goes, or something that is not a regular file takes its name.
void change_before_open(const std::string& name) {
  if (name.starts_with("gone") || name.starts_with("to-")) {
    unlink(name.c_str());
  }
  if (name.starts_with("to-fifo")) {
    mkfifo(name.c_str(), 0644);  // opening it for reading would block
  } else if (name.starts_with("to-directory")) {
    mkdir(name.c_str(), 0755);
  } else if (name.starts_with("to-device")) {
    std::filesystem::create_symlink("/dev/zero", name);  // reading it would give a header
  } else if (name.starts_with("to-socket")) {
    make_socket(name);
  }
}

TEST(OddDirectory, FilesChangedAfterTheSearchNeitherHangNorLeak) {
  const scoped_temp_dir dir;
  for (const char* name : {"a.gif", "gone.gif", "to-directory.gif", "to-fifo.gif", "z.gif"}) {
    write_file(dir / name, gif_bytes(8, 9, 0x82));
  }
  for (const char* name : {"to-device.pcx", "to-fifo.pcx", "to-socket.pcx"}) {
    write_file(dir / name, pcx_bytes(8, 1, 5, 5));
  }
  const run_result r = run_in_child(dir.path(), [] {
    talvek::set_before_open_hook(change_before_open);
    return run_main({"talvek"});
  });
  // None of them is listed, none is read, none is a failure.
  EXPECT_EQ(r.out, full_banner() + line("a.gif", 8, 9, 8, 29) + line("z.gif", 8, 9, 8, 29) +
                       screen_summary(2, 0, 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(OddDirectory, KindWhoseOnlyFileVanishedCountsAsEmpty) {
  const scoped_temp_dir dir;
  write_file(dir / "gone.gif", gif_bytes(8, 9, 0x82));
  const run_result r = run_in_child(dir.path(), [] {
    talvek::set_before_open_hook(change_before_open);
    return run_main({"talvek", "r.txt"});
  });
  EXPECT_EQ(read_file(dir / "r.txt"), full_banner() + "\n\n\n" + report_summary(0, 0, 0, "r.txt"));
  EXPECT_EQ(r.err, no_graphics);
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace talvek_test
