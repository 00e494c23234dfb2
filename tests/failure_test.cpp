// Runs whose output cannot be written, and a run that runs out of memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "talvek/driver.h"
#include "talvek/host_read_ahead.h"
#include "test_support.h"

// GCC takes the replaced operator new below for the built-in one and warns
// that its blocks are freed with free(); they come from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A test-only allocation limit: in a child process armed for it, the
// allocation that exhausts the budget fails as the heap would.
namespace {
std::atomic<long> allocations_left{-1};
}

void* operator new(std::size_t size) {
  if (allocations_left.load() == 0) {
    throw std::bad_alloc();
  }
  if (allocations_left.load() > 0) {
    --allocations_left;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

namespace talvek_test {
namespace {

const std::string processing = "\n\n\t Processing .";

class OnePicture : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "B.GIF", gif_bytes(320, 200, 0xF7)); }
  const std::string b_gif = line("B.GIF", 320, 200, 256, 29);
  scoped_temp_dir dir;
};

TEST_F(OnePicture, FullReportDeviceIsAFailure) {
  const run_result r = run_talvek(dir.path(), {"/dev/full"});
  EXPECT_EQ(r.out, short_banner() + processing + "." + report_summary(1, 0, 0, "/dev/full"));
  EXPECT_EQ(r.err, "\n *** ERROR: Cannot write output file. ***");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(OnePicture, UnwritableStandardOutputIsAFailure) {
  run_options full;
  full.stdout_path = "/dev/full";
  const run_result screen = run_talvek(dir.path(), {}, full);
  EXPECT_EQ(screen.err, "\n *** ERROR: Cannot write standard output. ***");
  EXPECT_EQ(screen.exit_code, 1);

  // Both fail: the report's message comes first.
  const run_result both = run_talvek(dir.path(), {"/dev/full"}, full);
  EXPECT_EQ(both.err,
            "\n *** ERROR: Cannot write output file. ***"
            "\n *** ERROR: Cannot write standard output. ***");
  EXPECT_EQ(both.exit_code, 1);

  // A closed standard output must not catch the report's text either.
  run_options closed;
  closed.close_stdout = true;
  const run_result r = run_talvek(dir.path(), {"r.txt"}, closed);
  EXPECT_EQ(r.err, "\n *** ERROR: Cannot write standard output. ***");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(dir / "r.txt"),
            full_banner() + b_gif + "\n\n" + report_summary(1, 0, 0, "r.txt"));
}

TEST_F(OnePicture, ClosedPipeEndsTheRunQuietly) {
  run_options options;
  options.stdout_to_closed_pipe = true;
  const run_result r = run_talvek(dir.path(), {}, options);
  EXPECT_EQ(r.term_signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

TEST_F(OnePicture, ErrorsKeepTheirPlaceAmongTheScreenTexts) {
  const run_result r = run_in_child(dir.path(), [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);  // as `talvek >log 2>&1`
    char name[] = "talvek";
    char report[] = "no/such/r.txt";
    char* argv[] = {name, report, nullptr};
    return talvek::main(2, argv);
  });
  const std::string message = "\n *** ERROR: Cannot open output file. ***";
  EXPECT_EQ(r.out, message + full_banner() + b_gif + screen_summary(1, 0, 0));
  EXPECT_EQ(r.exit_code, 0);
}

TEST(OutOfMemory, EndsTheRunWithTheReportWrittenOut) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 60, "f%03d.gif", gif_bytes(1, 1, 0));
  // Wherever in the scan the heap runs out, on the plain path or with the
  // reads ahead on helper threads, the run ends the same way.
  for (const talvek::read_ahead_plan plan : {talvek::read_ahead_plan{0, 0}, {1, 4}}) {
    // Every allocation from the first to the nodes of the last files.
    for (long budget = 0; budget <= 60; ++budget) {
      const run_result r = run_in_child(dir.path(), [budget, plan] {
        talvek::set_read_ahead_plan(plan);
        char name[] = "talvek";
        char report[] = "r.txt";
        char* argv[] = {name, report, nullptr};
        allocations_left = budget;
        return talvek::main(2, argv);
      });
      const std::string what =
          std::to_string(plan.threads) + " threads, budget " + std::to_string(budget);
      EXPECT_EQ(r.err, "\nOut of Memory") << what;
      EXPECT_EQ(r.out, short_banner() + processing) << what;
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(read_file(dir / "r.txt"), full_banner()) << what;
    }
  }
}

}  // namespace
}  // namespace talvek_test
