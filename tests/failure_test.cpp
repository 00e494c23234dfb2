// Runs whose output cannot be written, and a run that runs out of memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "talvek/driver.h"
#include "talvek/host_errors.h"
#include "talvek/host_read_ahead.h"
#include "test_support.h"

// GCC takes the replaced operator new below for the built-in one and warns
// that its blocks are freed with free(); they come from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A test-only allocation limit: in a child process armed for it, the
// allocation that exhausts the budget fails as the heap would, the
// new-handler run as operator new runs it.
namespace {
std::atomic<long> allocations_left{-1};
}

void* operator new(std::size_t size) {
  if (allocations_left.load() == 0) {
    talvek::throw_out_of_memory();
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

class OnePicture : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "B.GIF", gif_bytes(320, 200, 0xF7)); }
  const std::string b_gif = line("B.GIF", 320, 200, 256, 29);
  scoped_temp_dir dir;
};

TEST_F(OnePicture, FullReportDeviceIsAFailure) {
  const run_result r = run_talvek(dir.path(), {"/dev/full"});
  EXPECT_EQ(r.out, short_banner() + processing + "." + report_summary(1, 0, 0, "/dev/full"));
  EXPECT_EQ(r.err, cannot_write_report);
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(OnePicture, UnwritableStandardOutputIsAFailure) {
  run_options full;
  full.stdout_path = "/dev/full";
  const run_result screen = run_talvek(dir.path(), {}, full);
  EXPECT_EQ(screen.err, cannot_write_stdout);
  EXPECT_EQ(screen.exit_code, 1);

  // Both fail: the report's message comes first.
  const run_result both = run_talvek(dir.path(), {"/dev/full"}, full);
  EXPECT_EQ(both.err, cannot_write_report + cannot_write_stdout);
  EXPECT_EQ(both.exit_code, 1);

  // A closed standard output must not catch the report's text either.
  run_options closed;
  closed.close_stdout = true;
  const run_result r = run_talvek(dir.path(), {"r.txt"}, closed);
  EXPECT_EQ(r.err, cannot_write_stdout);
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
  EXPECT_EQ(r.out, cannot_open + full_banner() + b_gif + screen_summary(1, 0, 0));
  EXPECT_EQ(r.exit_code, 0);
}

// An opening that fails once the file is created takes the file back,
// an earlier report stays as it was; running out of memory ends the run,
// any other failure makes it a screen run.
TEST_F(OnePicture, FailedOpeningRemovesTheFileItCreated) {
  if (!have_program(strace_program)) {
    GTEST_SKIP() << "needs strace";
  }
  struct failed_opening {
    std::vector<std::string> fault;  // strace's options that inject it
    std::string earlier;             // empty: a new name
    std::string out;
    std::string err;
    int exit_code;
  };
  const std::string earlier = full_banner() + "\n   notes added to the earlier report";
  // The truncation is the opening's last step. Before it, a file that was
  // there is read through an opening of its own, the second of the name (a
  // file the run created is not read).
  const std::vector<std::string> probe_of_earlier = {
      "-P", "r.txt", "-e", "inject=" + open_calls + ":error=ENOMEM:when=2"};
  const std::vector<std::string> truncation = {
      "-e", "inject=" + offset_call("ftruncate") + ":error=ENOMEM"};
  const std::array<failed_opening, 4> cases{{
      {truncation, "", "", out_of_memory, 1},
      {truncation, earlier, "", out_of_memory, 1},
      {{"-e", "inject=" + offset_call("ftruncate") + ":error=EIO"},
       "",
       full_banner() + b_gif + screen_summary(1, 0, 0),
       cannot_open,
       0},
      {probe_of_earlier, earlier, "", out_of_memory, 1},
  }};
  for (const failed_opening& c : cases) {
    SCOPED_TRACE(c.fault.back() + (c.earlier.empty() ? ", a new name" : ", a report"));
    std::filesystem::remove(dir / "r.txt");
    if (!c.earlier.empty()) {
      write_file(dir / "r.txt", c.earlier);
    }
    std::vector<std::string> options = {"-o", "/dev/null"};
    options.insert(options.end(), c.fault.begin(), c.fault.end());
    const run_options injected = traced(options);
    const run_result r = run_talvek(dir.path(), {"r.txt"}, injected);
    if (r.err.find("ptrace") != std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    }
    EXPECT_EQ(without_strace_notes(r.err), c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(std::filesystem::exists(dir / "r.txt"), !c.earlier.empty());
    if (!c.earlier.empty()) {
      EXPECT_EQ(read_file(dir / "r.txt"), c.earlier);
    }
  }
}

TEST(OutOfMemory, EndsTheRunWithTheReportWrittenOut) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 60, "f%03d.gif", gif_bytes(1, 1, 0));
  // Wherever in the scan the heap runs out, on the plain path or with the
  // reads ahead on helper threads, the run ends the same way.
  for (const talvek::read_ahead_plan& plan : {plain, parallel}) {
    // Every allocation from the first on, until the budget is enough for
    // the whole run: the nodes of the last files and the listing included.
    constexpr long most_allocations = 400;
    long budget = 0;
    for (; budget <= most_allocations; ++budget) {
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
      if (r.exit_code == 0) {
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(r.out.starts_with(short_banner() + processing + std::string(60, '.'))) << what;
        break;
      }
      EXPECT_EQ(r.err, out_of_memory) << what;
      EXPECT_EQ(r.out, short_banner() + processing) << what;
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(read_file(dir / "r.txt"), full_banner()) << what;
    }
    EXPECT_LE(budget, most_allocations) << plan.threads << " threads";
  }
}

// What one run under an address-space limit came to.
enum class limited_run { not_started, out_of_memory_unopened, out_of_memory_written, whole };

struct ladder_case {
  const char* what;
  std::string earlier;  // the report file's content before the run; empty: no file
};

// Checks one run under a limit against the whole run: the whole run
// itself; or "Out of Memory", exit 1, with the report file as it was (none
// for a new name) or holding the start of the whole report; or, where exec
// or the loader could not map the program, no run at all. Never a signal,
// never an empty report.
limited_run check_limited_run(const run_result& r, const run_result& whole,
                              const std::string& whole_report, const ladder_case& c,
                              const std::filesystem::path& report) {
  const bool exists = std::filesystem::exists(report);
  const std::string after = exists ? read_file(report) : "";
  EXPECT_EQ(r.term_signal, 0) << r.err;
  if (r.exit_code == 127) {  // before main: exec or the loader failed
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after, c.earlier);
    EXPECT_EQ(exists, !c.earlier.empty());
    return limited_run::not_started;
  }
  if (r.exit_code == 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, whole.out);
    EXPECT_EQ(after, whole_report);
    return limited_run::whole;
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, out_of_memory);
  EXPECT_TRUE(whole.out.starts_with(r.out)) << r.out;
  if (after == c.earlier) {
    EXPECT_EQ(exists, !c.earlier.empty()) << "an empty report was left";
    return limited_run::out_of_memory_unopened;
  }
  EXPECT_TRUE(after.starts_with(full_banner()) && whole_report.starts_with(after)) << after;
  return limited_run::out_of_memory_written;
}

run_result run_with_address_space(const std::filesystem::path& dir,
                                  const std::vector<std::string>& args, rlim_t kib) {
  run_options limited;
  limited.limits = {{RLIMIT_AS, kib << 10U}};
  return run_talvek(dir, args, limited);
}

// The lowest address-space limit, in KiB, at which the program gets to
// main. Below it the loader cannot map the libraries (exit 127), and
// further below the kernel cannot finish the exec (SIGSEGV): the search
// halves the limit down to the loader's failure and bisects from there.
// A static program has no loader: the kernel's SIGSEGV, with not a byte
// written, is where it fails to start.
rlim_t lowest_start_kib(const std::filesystem::path& dir) {
  const auto starts = [&dir](rlim_t kib) {
    const run_result r = run_with_address_space(dir, {"no/such/r.txt"}, kib);
    const bool exec_killed =
        static_build && r.term_signal == SIGSEGV && r.out.empty() && r.err.empty();
    return r.exit_code != 127 && !exec_killed;
  };
  rlim_t starts_at = rlim_t{64} << 10U;
  rlim_t fails_at = starts_at / 2;
  while (fails_at > 0 && starts(fails_at)) {
    starts_at = fails_at;
    fails_at /= 2;
  }
  while (starts_at - fails_at > 1) {
    const rlim_t middle = fails_at + (starts_at - fails_at) / 2;
    (starts(middle) ? starts_at : fails_at) = middle;
  }
  return starts_at;
}

// A ladder of address-space limits from where the program starts, in steps
// smaller than the stretches in which one allocation or another fails (the
// runtime's pool for exceptions before main, the standard streams, the
// report's buffer, the directory's names, the nodes), up to where every run
// is whole. With a new report name and with an earlier report.
TEST(OutOfMemory, EveryAddressSpaceLimitGivesAWholeRunOrOutOfMemory) {
  if (sanitized_build) {
    GTEST_SKIP() << "the sanitizer runtime cannot start under an address-space limit";
  }
  if (emulated_build) {
    GTEST_SKIP() << "qemu-user takes no address-space limit from its guest";
  }
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 1000, "a_picture_with_a_long_name_%04d.gif",
                       gif_bytes(320, 200, 0xF7));
  const run_result whole = run_talvek(dir.path(), {"r.txt"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const std::string whole_report = read_file(dir / "r.txt");
  const std::array<ladder_case, 2> cases{{
      {"a new report name", ""},
      {"an earlier report", whole_report + "\n   notes added to the earlier report"},
  }};
  const rlim_t start = lowest_start_kib(dir.path());
  constexpr rlim_t step_kib = 8;
  constexpr int whole_rungs_to_end = 8;
  std::map<std::pair<const char*, limited_run>, int> seen;
  int whole_in_a_row = 0;
  for (rlim_t kib = start; whole_in_a_row < whole_rungs_to_end && kib < start + (rlim_t{16} << 10U);
       kib += step_kib) {
    bool all_whole = true;
    for (const ladder_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", ulimit -v " + std::to_string(kib));
      std::filesystem::remove(dir / "r.txt");
      if (!c.earlier.empty()) {
        write_file(dir / "r.txt", c.earlier);
      }
      const run_result r = run_with_address_space(dir.path(), {"r.txt"}, kib);
      const limited_run outcome = check_limited_run(r, whole, whole_report, c, dir / "r.txt");
      ++seen[{c.what, outcome}];
      all_whole = all_whole && outcome == limited_run::whole;
    }
    if (HasFailure()) {
      return;  // one rung's failures tell it all
    }
    whole_in_a_row = all_whole ? whole_in_a_row + 1 : 0;
  }
  EXPECT_EQ(whole_in_a_row, whole_rungs_to_end) << "no run was whole up to 16 MiB above the start";
  for (const ladder_case& c : cases) {
    EXPECT_GT((seen[{c.what, limited_run::out_of_memory_unopened}]), 0)
        << c.what << ": no limit ran out of memory before the report was begun";
    EXPECT_GT((seen[{c.what, limited_run::out_of_memory_written}]), 0)
        << c.what << ": no limit ran out of memory while the report was written";
  }
}

// The environment that the runs started meanwhile get: a few short
// variables, as a login shell's, whatever the test's own environment holds.
class short_environment {
 public:
  short_environment() : saved_(environ) {
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      variables_.at(i) = texts_.at(i).data();
    }
    environ = variables_.data();
  }
  ~short_environment() { environ = saved_; }
  short_environment(const short_environment&) = delete;
  short_environment& operator=(const short_environment&) = delete;
  short_environment(short_environment&&) = delete;
  short_environment& operator=(short_environment&&) = delete;

 private:
  std::array<std::string, 3> texts_{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/root",
                                    "LANG=C.UTF-8"};
  std::array<char*, 4> variables_{};  // ended by a null pointer
  char** saved_;
};

// A stack limit of 16 KiB (ulimit -s 16) holds every run: the formatted
// writes take no more stack than the listing's own. Where the stack starts
// varies from run to run (the kernel leaves up to 8 KiB unused at its top),
// so a frame too large kills some runs of many: each is compared with the
// run without the limit. The environment's strings lie on the same stack,
// so the runs get a short one: under a long one (a few KiB) even the
// dynamic loader runs out of this stack before the program begins.
TEST(SmallStack, EveryRunIsWholeUnderSixteenKiB) {
  if (sanitized_build || emulated_build) {
    GTEST_SKIP() << "the sanitizer's runtime and qemu-user need a stack of their own";
  }
  const short_environment environment;
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 5000, "p%04d.gif", gif_bytes(320, 200, 0xF7));
  run_options small_stack;
  small_stack.limits = {{RLIMIT_STACK, rlim_t{16} << 10U}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"r.txt"}}) {
    const run_result whole = run_talvek(dir.path(), args);
    const std::string whole_report = args.empty() ? "" : read_file(dir / "r.txt");
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    for (int run = 0; run < 20; ++run) {
      const run_result r = run_talvek(dir.path(), args, small_stack);
      SCOPED_TRACE("run " + std::to_string(run) + (args.empty() ? ", screen" : ", report"));
      EXPECT_EQ(r.term_signal, 0);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, whole.out);
      EXPECT_EQ(r.err, "");
      if (!args.empty()) {
        EXPECT_EQ(read_file(dir / "r.txt"), whole_report);
      }
      if (HasFailure()) {
        return;
      }
    }
  }
}

}  // namespace
}  // namespace talvek_test
