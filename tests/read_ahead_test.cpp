// The header reads ahead of the scan: the same directories through the
// plain path and the parallel path, forced by the host layer's seam, give
// the same output byte for byte, whatever happens to the files, the
// descriptors or the threads meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "talvek/host_read.h"
#include "talvek/host_read_ahead.h"
#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// Where the opening threads are noted; set before the child is forked.
std::string opener_log;

// Where the number of the process's threads at each opening is noted, as
// the kernel shows them; set before the child is forked.
std::string thread_count_log;

// When set, the scan's own thread lets a helper open first, so that the
// helpers are seen to open however slowly they are scheduled (a sanitizer
// build on two busy cores may let the scan read everything itself).
bool helpers_open_first = false;
std::atomic<bool> a_helper_opened{false};

void let_a_helper_open_first() {
  if (syscall(SYS_gettid) != getpid()) {
    a_helper_opened = true;
    return;
  }
  for (int waited_ms = 0; waited_ms < 5000 && !a_helper_opened; ++waited_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  a_helper_opened = true;  // waited once: a run without helpers goes on
}

// Appends a line to the log, where one is set.
void note(const std::string& log, const std::string& line) {
  if (log.empty()) {
    return;
  }
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  const std::string text = line + "\n";
  const ssize_t written = write(fd, text.data(), text.size());
  static_cast<void>(written);  // a line lost shows as a failure of the test
  close(fd);
}

// Turns files into what the search did not see, at the moment they are
// opened, and notes the thread that opens.
void change_before_open(const std::string& name) {
  if (name.rfind("gone", 0) == 0) {
    unlink(name.c_str());
  } else if (name.rfind("swapped", 0) == 0) {
    unlink(name.c_str());
    mkfifo(name.c_str(), 0644);  // opening it for reading would block
  }
  if (helpers_open_first) {
    let_a_helper_open_first();
  }
  note(opener_log, std::to_string(syscall(SYS_gettid)));
  if (!thread_count_log.empty()) {
    const fs::directory_iterator tasks("/proc/self/task");
    note(thread_count_log, std::to_string(std::distance(begin(tasks), end(tasks))));
  }
}

// Pictures of all kinds, each with its own header values so that a read
// given to the wrong node shows, and the odd files that the search or the
// read meets.
void make_mixed_directory(const fs::path& dir) {
  fs::permissions(dir, fs::perms::all);  // a report run as nobody writes here
  write_mixed_pictures(dir, 700, 300);
  write_numbered_files(dir, 60, "z%03d.puz", [](int i) {
    return puz_bytes(static_cast<std::int8_t>(i % 5), 1, 9, static_cast<std::uint16_t>(i));
  });
  write_file(dir / "secret.puz", puz_bytes(8, 1, 1, 1));
  fs::permissions(dir / "secret.puz", fs::perms::none);
  fs::create_symlink("g0001.gif", dir / "link.gif");
  ASSERT_EQ(mkfifo((dir / "fifo.gif").c_str(), 0644), 0);
}

struct path_result {
  run_result run;
  std::string report;
};

// One run in a fresh directory, made by make, with the plan forced.
path_result run_with_plan(
    const talvek::read_ahead_plan& plan, const std::vector<std::string>& args,
    const std::function<void(const fs::path&)>& make,
    const std::function<bool()>& prepare_child = [] { return true; }) {
  const scoped_temp_dir dir;
  make(dir.path());
  path_result result;
  result.run = run_in_child(dir.path(), [&] {
    talvek::set_read_ahead_plan(plan);
    talvek::set_before_open_hook(change_before_open);
    return prepare_child() ? run_main(args) : 99;
  });
  result.report = read_file(dir / "r.txt");
  return result;
}

void expect_same(const path_result& a, const path_result& b, const std::string& what) {
  EXPECT_EQ(a.run.out, b.run.out) << what;
  EXPECT_EQ(a.run.err, b.run.err) << what;
  EXPECT_EQ(a.run.exit_code, b.run.exit_code) << what;
  EXPECT_EQ(a.report, b.report) << what;
}

const std::vector<std::vector<std::string>> every_kind_of_run = {
    {"talvek"}, {"talvek", "r.txt"}, {"talvek", "r.txt", "2"}};

// The number of the process's threads at each opening in the runs made
// while it is in scope, as the kernel shows them.
class counted_threads {
 public:
  counted_threads() {
    fs::permissions(log_dir_.path(), fs::perms::all);  // written also as nobody
    thread_count_log = (log_dir_ / "threads").string();
  }
  ~counted_threads() { thread_count_log.clear(); }
  counted_threads(const counted_threads&) = delete;
  counted_threads& operator=(const counted_threads&) = delete;
  counted_threads(counted_threads&&) = delete;
  counted_threads& operator=(counted_threads&&) = delete;

  [[nodiscard]] std::multiset<int> at_each_opening() const {
    std::istringstream counts(read_file(log_dir_ / "threads"));
    return {std::istream_iterator<int>(counts), std::istream_iterator<int>()};
  }
  // The most threads at any opening: on the plain path, those that the
  // process has without helpers (a sanitizer's or an emulator's own).
  [[nodiscard]] int most() const {
    const std::multiset<int> seen = at_each_opening();
    return seen.empty() ? 0 : *seen.rbegin();
  }

 private:
  scoped_temp_dir log_dir_;
};

TEST(ReadAhead, GivesTheOutputOfThePlainPathByteForByte) {
  for (const auto& args : every_kind_of_run) {
    const counted_threads plain_threads;
    const path_result expected = run_with_plan(plain, args, make_mixed_directory, become_nobody);
    const int without_helpers = plain_threads.most();
    // What the plain path gives is itself right: a sample of the lines,
    // the files that changed, the failures.
    const std::string& listing = args.size() == 1 ? expected.run.out : expected.report;
    EXPECT_NE(listing.find(line("g0123.gif", 123, 7, 16, 29)), std::string::npos);
    EXPECT_NE(listing.find(line("P0107.PCX", 107, 3, 256, 200)), std::string::npos);
    EXPECT_EQ(listing.find("gone"), std::string::npos);
    EXPECT_EQ(listing.find("swapped"), std::string::npos);
    EXPECT_NE(expected.run.err.find("Some picture files could not be read"), std::string::npos);
    EXPECT_EQ(expected.run.exit_code, 1);
    for (const auto& plan : {parallel, many_threads}) {
      const std::string what = args.back() + " with " + std::to_string(plan.threads) + " threads";
      const counted_threads counted;
      expect_same(run_with_plan(plan, args, make_mixed_directory, become_nobody), expected, what);
      EXPECT_GT(counted.most(), without_helpers) << what << ": the helpers never ran";
    }
  }
}

// The threads that opened the headers, as the log names them.
std::set<std::string> openers_in(const std::string& log) {
  std::set<std::string> openers;
  const std::string text = read_file(log);
  for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    openers.insert(text.substr(at, end - at));
  }
  return openers;
}

TEST(ReadAhead, OpensOnTheHelpersAndRunsTheSeamThere) {
  const scoped_temp_dir log_dir;
  opener_log = (log_dir / "openers").string();
  helpers_open_first = true;
  const path_result r = run_with_plan(parallel, {"talvek"}, make_mixed_directory);
  helpers_open_first = false;
  opener_log.clear();
  EXPECT_GT(openers_in((log_dir / "openers").string()).size(), 1U);
  EXPECT_NE(r.run.out.find(line("g0699.gif", 699, 7, 16, 29)), std::string::npos);
}

TEST(ReadAhead, SmallScansStayOnThePlainPath) {
  const scoped_temp_dir log_dir;
  opener_log = (log_dir / "openers").string();
  const path_result r = run_with_plan({1000, 4}, {"talvek"}, make_mixed_directory);
  opener_log.clear();
  const std::string text = read_file(log_dir / "openers");
  const std::string first = text.substr(0, text.find('\n') + 1);
  std::size_t same = 0;
  for (std::size_t at = text.find(first); at != std::string::npos; at = text.find(first, at + 1)) {
    ++same;
  }
  EXPECT_EQ(same * first.size(), text.size());  // one thread opened all
  EXPECT_NE(r.run.out.find(line("g0699.gif", 699, 7, 16, 29)), std::string::npos);
}

// A limit on memory keeps the scan on its own thread only when it is below
// what a run with helpers needs: a finite limit alone is no sign (FreeBSD's
// default data limit is 32 GiB).
TEST(ReadAhead, HelpersStartUnlessMemoryIsLimitedBelowTheirNeeds) {
  if (sanitized_build) {
    GTEST_SKIP() << "the sanitizer runtime cannot run under a low memory limit";
  }
  if (emulated_build) {
    GTEST_SKIP() << "qemu-user takes no memory limit from its guest";
  }
  struct limit_case {
    int resource;
    rlim_t limit;
    bool helpers;
  };
  constexpr rlim_t gib = rlim_t{1} << 30U;
  for (const limit_case c : {limit_case{RLIMIT_DATA, 32 * gib, true},
                             {RLIMIT_AS, 64 * gib, true},
                             {RLIMIT_DATA, gib / 2, false},
                             {RLIMIT_AS, gib / 2, false}}) {
    SCOPED_TRACE((c.resource == RLIMIT_AS ? "address space " : "data ") +
                 std::to_string(c.limit >> 20U) + " MiB");
    const scoped_temp_dir log_dir;
    opener_log = (log_dir / "openers").string();
    helpers_open_first = c.helpers;  // else a run without helpers would wait
    const path_result r = run_with_plan(parallel, {"talvek"}, make_mixed_directory, [&c] {
      const rlimit rl{c.limit, c.limit};
      return setrlimit(c.resource, &rl) == 0;
    });
    helpers_open_first = false;
    opener_log.clear();
    EXPECT_EQ(openers_in((log_dir / "openers").string()).size() > 1, c.helpers);
    EXPECT_NE(r.run.out.find(line("g0699.gif", 699, 7, 16, 29)), std::string::npos);
  }
}

// Leaves room for the report file, the directory and one header file at a
// time: the helpers compete for the one descriptor left.
bool one_descriptor_for_headers() {
  const auto limit = static_cast<rlim_t>(lowest_free_descriptor()) + 2;
  const rlimit rl{limit, limit};
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

void make_pictures(const fs::path& dir) {
  fs::permissions(dir, fs::perms::all);
  write_numbered_files(dir, 400, "p%03d.gif", [](int i) {
    return gif_bytes(static_cast<std::uint16_t>(i), 1, static_cast<std::uint8_t>(i));
  });
}

// A report run on the plain path, and the most threads it had at an
// opening: the process's own, with no helper.
std::pair<path_result, int> plain_run_and_its_threads(
    const std::function<void(const fs::path&)>& make) {
  const counted_threads counted;
  path_result r = run_with_plan(plain, {"talvek", "r.txt"}, make);
  return {std::move(r), counted.most()};
}

TEST(ReadAhead, LowDescriptorLimitGivesTheSameListing) {
  if (address_sanitized_build) {
    // UndefinedBehaviorSanitizer's check of a thread's start object tests
    // the memory through a pipe, which it cannot make with no descriptor to
    // spare, and takes the object for a bad one.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own: not run in this build";
  }
  for (const auto& args : every_kind_of_run) {
    const path_result expected =
        run_with_plan(plain, args, make_pictures, one_descriptor_for_headers);
    EXPECT_EQ(expected.run.err, "") << args.back();
    EXPECT_EQ(expected.run.exit_code, 0) << args.back();
    expect_same(run_with_plan(parallel, args, make_pictures, one_descriptor_for_headers), expected,
                args.back());
  }
}

// No new thread can be had: the user's process limit is spent.
bool no_more_threads() {
  const rlimit rl{1, 1};
  return become_nobody() && setrlimit(RLIMIT_NPROC, &rl) == 0;
}

// The scan's thread alone opens every file, as the kernel's count of the
// process's threads at each opening shows: no helper was started.
TEST(ReadAhead, ScanGoesOnWhenNoThreadCanBeStarted) {
  const auto [expected, without_helpers] = plain_run_and_its_threads(make_pictures);
  EXPECT_EQ(expected.run.exit_code, 0);
  ASSERT_GT(without_helpers, 0);
  const counted_threads counted;
  const path_result limited =
      run_with_plan(parallel, {"talvek", "r.txt"}, make_pictures, no_more_threads);
  expect_same(limited, expected, "no threads");
  const std::multiset<int> seen = counted.at_each_opening();
  EXPECT_EQ(seen.size(), 400U);
  EXPECT_EQ(seen.count(without_helpers), seen.size()) << "openings with helpers beside the scan";
}

// A process that signals this one until it ends: first, and then, if set,
// then, by turns, as a user's Ctrl-Z and fg would, or a signal handled.
bool signalled_until_the_end(int first, int then) {
  const pid_t target = getpid();
  const pid_t signaller = fork();
  if (signaller != 0) {
    return signaller > 0;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != target) {
    _exit(0);
  }
  for (;;) {
    kill(target, first);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (then != 0) {
      kill(target, then);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

extern "C" void on_signal(int /*sig*/) {}

// A signal with a handler, without SA_RESTART: every wait and every call
// that a signal interrupts returns early.
bool handled_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGUSR1, &action, nullptr) == 0 && signalled_until_the_end(SIGUSR1, 0);
}

bool stops_and_continues() { return signalled_until_the_end(SIGSTOP, SIGCONT); }

void make_many_pictures(const fs::path& dir) {
  write_numbered_files(dir, 5000, "p%04d.gif", [](int i) {
    return gif_bytes(static_cast<std::uint16_t>(i), 1, static_cast<std::uint8_t>(i));
  });
}

TEST(ReadAhead, SignalsDuringTheScanChangeNothing) {
  const auto [expected, without_helpers] = plain_run_and_its_threads(make_many_pictures);
  ASSERT_EQ(expected.run.exit_code, 0);
  struct signal_case {
    const char* what;
    bool (*prepare)();
  };
  for (const signal_case c : {signal_case{"stops and continues", stops_and_continues},
                              {"a handled signal", handled_signals}}) {
    const counted_threads counted;
    expect_same(run_with_plan(parallel, {"talvek", "r.txt"}, make_many_pictures, c.prepare),
                expected, c.what);
    EXPECT_GT(counted.most(), without_helpers) << c.what << ": the helpers never ran";
  }
}

}  // namespace
}  // namespace talvek_test

namespace talvek_test {
namespace {

// The child's address space so far, in bytes.
rlim_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string key;
  rlim_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kib;
      break;
    }
  }
  return kib << 10U;
}

// A run of the plan with room for `room` more bytes of address space.
run_result run_with_room(const fs::path& dir, const talvek::read_ahead_plan& plan, rlim_t room) {
  return run_in_child(dir, [&] {
    talvek::set_read_ahead_plan(plan);
    const rlim_t limit = address_space_in_use() + room;
    const rlimit rl{limit, limit};
    return setrlimit(RLIMIT_AS, &rl) == 0 ? run_main({"talvek"}) : 99;
  });
}

// Where one thread's run fits, a run with helpers fits too: their stacks
// must not take the room that the list needs (8 MiB each by default).
TEST(ReadAhead, AddressSpaceThatFitsOneThreadFitsTheHelpers) {
  if (sanitized_build) {
    GTEST_SKIP() << "the sanitizer runtime cannot run under an address-space limit";
  }
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 2000, "p%04d.gif", gif_bytes(1, 1, 0));
  const run_result expected = run_with_room(dir.path(), plain, rlim_t{1} << 30U);
  ASSERT_EQ(expected.exit_code, 0);
  constexpr rlim_t step = rlim_t{64} << 10U;
  rlim_t room = 0;
  while (room < (rlim_t{64} << 20U) && run_with_room(dir.path(), plain, room).exit_code != 0) {
    room += step;
  }
  // Near the least room, whether one thread's run fits depends on where
  // the heap's free blocks happen to lie: a room that the helpers do not
  // fit in is tried with one thread too.
  const talvek::read_ahead_plan eight_threads{1, 8, 8};
  for (const rlim_t end = room + (rlim_t{12} << 20U); room < end; room += step) {
    const run_result r = run_with_room(dir.path(), eight_threads, room);
    if (r.exit_code != 0 && run_with_room(dir.path(), plain, room).exit_code != 0) {
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << (room >> 10U) << " KiB of room: " << r.err;
    ASSERT_EQ(r.out, expected.out) << (room >> 10U) << " KiB of room";
  }
}

// The warm-up of the caches: where the directory came from the disk, every
// match is opened ahead of the header reads, which give what they give
// without it; where the names are in the caches, or the descriptors are
// few, nothing is opened twice.

// Where the names warmed are noted; set before the child is forked.
std::string warmed_log;

void note_warmed(std::string_view name) { note(warmed_log, std::string(name)); }

// Why the warm-up cannot run in the directory given, or "".
std::string why_no_warm_up(const fs::path& dir) {
  if (!talvek::cache_warm_up_built()) {
    return "this build warms no caches (no lookup through the caches alone)";
  }
  struct statfs fs {};
  constexpr long ext4 = 0xEF53;
  constexpr long xfs = 0x58465342;
  if (statfs(dir.c_str(), &fs) != 0 || (fs.f_type != ext4 && fs.f_type != xfs)) {
    return "the scratch directory is on neither ext4 nor XFS, where the warm-up runs";
  }
  return "";
}

// One run in a fresh directory of mixed pictures with helpers, the names
// taken for names on the disk or not; the names warmed, one a line.
struct warmed_run {
  path_result result;
  std::multiset<std::string> warmed;
};

warmed_run run_warmed(
    bool names_uncached, const std::vector<std::string>& args,
    const std::function<bool()>& prepare_child = [] { return true; }) {
  const scoped_temp_dir log_dir;
  fs::permissions(log_dir.path(), fs::perms::all);  // written also as nobody
  warmed_log = (log_dir / "warmed").string();
  warmed_run run;
  run.result = run_with_plan(parallel, args, make_mixed_directory, [&] {
    talvek::set_warm_up_seam(names_uncached, note_warmed);
    return prepare_child();
  });
  warmed_log.clear();
  std::istringstream names(fs::exists(log_dir / "warmed") ? read_file(log_dir / "warmed") : "");
  for (std::string name; std::getline(names, name);) {
    run.warmed.insert(name);
  }
  return run;
}

TEST(CacheWarmUp, WarmsMatchesOnceAndChangesNoOutput) {
  const scoped_temp_dir probe;
  const std::string why = why_no_warm_up(probe.path());
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const auto& args : every_kind_of_run) {
    const warmed_run cold = run_warmed(true, args, become_nobody);
    const warmed_run warm = run_warmed(false, args, become_nobody);
    expect_same(cold.result, warm.result, args.back());
    // Regular files that the directory search kept, each once at most:
    // the warm-up stops with the run, which on a busy machine may end
    // before it has warmed them all.
    EXPECT_FALSE(cold.warmed.empty()) << args.back();
    EXPECT_LE(cold.warmed.size(), 700 + 300 + 40 + 20 + 2 + 60 + 1 + 1) << args.back();
    EXPECT_EQ(std::set<std::string>(cold.warmed.begin(), cold.warmed.end()).size(),
              cold.warmed.size())
        << args.back();
    EXPECT_EQ(cold.warmed.count("fifo.gif"), 0U) << args.back();
    // The names just written are in the caches: nothing is opened twice.
    EXPECT_TRUE(warm.warmed.empty()) << args.back();
  }
}

// A limit on descriptors that the scan's own reads fit in leaves the
// warm-up out: its descriptors could take those the reads need.
TEST(CacheWarmUp, FewDescriptorsLeaveItOut) {
  const scoped_temp_dir probe;
  const std::string why = why_no_warm_up(probe.path());
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  const auto few_descriptors = [] {
    const rlimit rl{512, 512};
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
  };
  const warmed_run limited = run_warmed(true, {"talvek", "r.txt"}, few_descriptors);
  EXPECT_TRUE(limited.warmed.empty());
  expect_same(limited.result, run_warmed(false, {"talvek", "r.txt"}).result, "512 descriptors");
}

}  // namespace
}  // namespace talvek_test
