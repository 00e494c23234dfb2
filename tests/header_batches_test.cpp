// The scan's own header reads in batches: through the kernel's ring where
// it gives one, and the same listing, by plain calls, wherever the ring is
// refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// Fewer pictures of one kind than start the helpers, so that the scan's
// thread reads them all, and more of another, which the helpers read in
// their runs; among them an empty file, which is never read.
void make_batches(const fs::path& dir) {
  write_numbered_files(dir, 150, "g%03d.gif", [](int i) {
    return gif_bytes(static_cast<std::uint16_t>(i), 2, static_cast<std::uint8_t>(i));
  });
  write_numbered_files(dir, 300, "p%03d.pcx",
                       [](int i) { return pcx_bytes(1, 8, static_cast<std::uint16_t>(i), 3); });
  write_file(dir / "empty.gif", std::string());
}

struct listing {
  run_result run;
  std::string report;
};

listing list(const fs::path& dir, const run_options& options) {
  fs::remove(dir / "r.txt");
  listing l{run_talvek(dir, {"r.txt"}, options), {}};
  l.report = read_file(dir / "r.txt");
  return l;
}

// Whether strace's log shows a ring set up.
bool has_ring(const std::string& calls) {
  const std::size_t setup = calls.find("io_uring_setup(");
  if (setup == std::string::npos) {
    return false;
  }
  const std::string setup_line = calls.substr(setup, calls.find('\n', setup) - setup);
  return setup_line.find("= -1") == std::string::npos;
}

TEST(HeaderBatches, RefusedRingGivesTheSameListing) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace (Debian: strace) to refuse the ring";
  }
  const scoped_temp_dir dir;
  make_batches(dir.path());
  const fs::path log = fs::temp_directory_path() / ("batches-" + std::to_string(getpid()));
  const listing batched =
      list(dir.path(), traced({"-o", log.string(), "-e", "trace=io_uring_setup,io_uring_enter"}));
  EXPECT_EQ(batched.run.exit_code, 0);
  const std::string calls = read_file(log);
  fs::remove(log);
  if (has_ring(calls)) {
    EXPECT_NE(calls.find("io_uring_enter("), std::string::npos) << calls;
  } else {
    std::cout << "no ring here (kernel or emulator): the batches are plain calls\n";
  }
  const listing by_calls = list(dir.path(), {});
  EXPECT_EQ(by_calls.run.out, batched.run.out);
  EXPECT_EQ(by_calls.report, batched.report);
  // Refused as seccomp or kernel.io_uring_disabled refuse it, as a kernel
  // without it does, and for want of memory.
  for (const char* error : {"EPERM", "ENOSYS", "ENOMEM", "EMFILE"}) {
    const listing refused = list(
        dir.path(),
        traced({"-o", "/dev/null", "-e", std::string("inject=io_uring_setup:error=") + error}));
    EXPECT_EQ(refused.run.exit_code, 0) << error;
    EXPECT_EQ(refused.run.err, by_calls.run.err) << error;
    EXPECT_EQ(refused.run.out, by_calls.run.out) << error;
    EXPECT_EQ(refused.report, by_calls.report) << error;
  }
}

}  // namespace
}  // namespace talvek_test
