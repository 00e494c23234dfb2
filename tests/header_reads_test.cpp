// The header reads ahead of the scan, on every system: what the scan takes
// with helpers is what its own thread would have read, a helper's wake is
// never lost however the threads meet, and runs of thousands of pictures of
// one kind, again and again, never hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "talvek/host_dir.h"
#include "talvek/host_read.h"
#include "talvek/host_read_ahead.h"
#include "test_support.h"

namespace talvek_test {
namespace {

namespace fs = std::filesystem;

// The directory search and the reads work in the current directory.
class in_directory {
 public:
  explicit in_directory(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~in_directory() { fs::current_path(before_); }
  in_directory(const in_directory&) = delete;
  in_directory& operator=(const in_directory&) = delete;

 private:
  fs::path before_;
};

// One match as the scan took it.
struct taken_read {
  std::string name;
  talvek::read_outcome result = talvek::read_outcome::done;
  std::int64_t filesize = 0;
  std::array<unsigned char, talvek::read_ahead_bytes> bytes{};
  bool operator==(const taken_read&) const = default;
};

void PrintTo(const taken_read& r, std::ostream* out) {
  *out << r.name << ": " << static_cast<int>(r.result) << ", " << r.filesize << " bytes";
}

// Every match of the pattern, taken in order as the scan takes them, in
// the search of ffblk.
std::vector<taken_read> take_all(const talvek::read_ahead_plan& plan, const char* pattern,
                                 std::size_t len, talvek::ffblk_t& ffblk) {
  talvek::set_read_ahead_plan(plan);
  talvek::search_result found = talvek::find_first(pattern, ffblk);
  talvek::header_reads reads(ffblk, len);
  std::vector<taken_read> taken;
  for (; found == talvek::search_result::found; found = talvek::find_next(ffblk)) {
    taken_read r{std::string(ffblk.ff_name)};
    const talvek::header_read read = reads.take(std::span(r.bytes.data(), len));
    r.result = read.outcome;
    r.filesize = read.filesize;
    taken.push_back(r);
  }
  return taken;
}

std::vector<taken_read> take_all(const talvek::read_ahead_plan& plan, const char* pattern,
                                 std::size_t len) {
  talvek::ffblk_t ffblk;
  return take_all(plan, pattern, len, ffblk);
}

// Ends the test binary when fn has not returned in time: a hang of the
// reads fails at once, with its name, instead of holding the suite.
void within(std::chrono::seconds limit, const char* what, const std::function<void()>& fn) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> held(mutex);
    if (!finished.wait_for(held, limit, [&done] { return done; })) {
      std::fprintf(stderr, "\n%s: hung, not done after %lld s\n", what,
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);  // the hung threads cannot be ended any other way
    }
  });
  fn();
  {
    const std::lock_guard<std::mutex> held(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
}

// Polls for up to 5 s, the longest any test here lets one thread wait for
// another.
bool wait_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The threads that opened header files, and the files changed meanwhile.
std::mutex openers_mutex;
std::set<std::thread::id> openers;

// The scan's own thread, when it is to let a helper open first: on few
// CPUs it could otherwise read every file before a helper is scheduled.
std::atomic<std::thread::id> scan_waits_for_a_helper;

bool another_thread_has_opened(std::thread::id self) {
  const std::lock_guard<std::mutex> held(openers_mutex);
  return std::any_of(openers.begin(), openers.end(),
                     [self](std::thread::id id) { return id != self; });
}

// Turns files into what the search did not see, at the moment they are
// opened: gone, or a directory in their place.
void change_before_open(const std::string& name) {
  const std::thread::id self = std::this_thread::get_id();
  if (self == scan_waits_for_a_helper.load()) {
    wait_until([self] { return another_thread_has_opened(self); });
    scan_waits_for_a_helper = std::thread::id();
  }
  if (name.rfind("gone", 0) == 0) {
    fs::remove(name);
  } else if (name.rfind("swapped", 0) == 0) {
    fs::remove(name);
    fs::create_directory(name);
  }
  const std::lock_guard<std::mutex> held(openers_mutex);
  openers.insert(std::this_thread::get_id());
}

void make_mixed_directory(const fs::path& dir) { write_mixed_pictures(dir, 300, 150); }

struct kind_case {
  const char* pattern;
  std::size_t len;
  std::size_t matches;
  const char* changed;  // a file that has changed at its open
};
const kind_case mixed_kinds[] = {{"*.gif", 11, 342, "gone07.gif"},
                                 {"*.pcx", 128, 170, "swapped07.pcx"}};

// The reads of each kind, one scan after the other, in a fresh mixed
// directory, with the plan; and how many threads other than the scan's
// opened the files (on two busy CPUs one helper may read them all).
struct mixed_scan {
  std::vector<std::vector<taken_read>> reads;
  std::size_t helper_openers = 0;
};

mixed_scan scan_mixed_directory(const talvek::read_ahead_plan& plan) {
  const scoped_temp_dir dir;
  make_mixed_directory(dir.path());
  const in_directory here(dir.path());
  openers.clear();
  if (plan.threads > 0) {
    scan_waits_for_a_helper = std::this_thread::get_id();
  }
  talvek::set_before_open_hook(change_before_open);
  talvek::ffblk_t ffblk;
  mixed_scan scan;
  std::transform(std::begin(mixed_kinds), std::end(mixed_kinds), std::back_inserter(scan.reads),
                 [&](const kind_case& c) { return take_all(plan, c.pattern, c.len, ffblk); });
  talvek::set_before_open_hook(nullptr);
  scan_waits_for_a_helper = std::thread::id();
  const std::lock_guard<std::mutex> held(openers_mutex);
  scan.helper_openers = openers.size() - openers.count(std::this_thread::get_id());
  return scan;
}

const taken_read* find(const std::vector<taken_read>& reads, const std::string& name) {
  const auto at = std::find_if(reads.begin(), reads.end(),
                               [&name](const taken_read& r) { return r.name == name; });
  return at == reads.end() ? nullptr : &*at;
}

TEST(ReadAhead, HelpersTakeWhatTheScansOwnThreadReads) {
  const mixed_scan plain_scan = scan_mixed_directory(plain);
  EXPECT_EQ(plain_scan.helper_openers, 0U);
  const std::vector<std::vector<taken_read>>& expected = plain_scan.reads;
  // What the scan's own thread reads is itself right: the changed files,
  // a sample of the headers, a short file.
  for (std::size_t kind = 0; kind < std::size(mixed_kinds); ++kind) {
    const kind_case& c = mixed_kinds[kind];
    ASSERT_EQ(expected[kind].size(), c.matches) << c.pattern;
    ASSERT_NE(find(expected[kind], c.changed), nullptr) << c.pattern;
    EXPECT_EQ(find(expected[kind], c.changed)->result, talvek::read_outcome::gone) << c.pattern;
  }
  const taken_read* g0123 = find(expected[0], "g0123.gif");
  ASSERT_NE(g0123, nullptr);
  const bytes header = gif_bytes(123, 7, 123);
  EXPECT_TRUE(std::equal(header.begin(), header.begin() + 11, g0123->bytes.begin()));
  EXPECT_EQ(g0123->result, talvek::read_outcome::done);
  EXPECT_EQ(find(expected[0], "short.gif")->filesize, 4);
  for (const auto& plan : {parallel, many_threads}) {
    SCOPED_TRACE(std::to_string(plan.threads) + " threads");
    const mixed_scan scan = scan_mixed_directory(plan);
    EXPECT_EQ(scan.reads, expected);
    EXPECT_GE(scan.helper_openers, 1U);  // the helpers read
  }
}

// The scan's thread and the one helper as the test makes them meet: the
// helper's first open waits until the scan is about to sleep for a read,
// and each time the scan is about to sleep, the read it waits for is
// finished first, its wake spent before the sleep begins.
std::thread::id scan_thread;
std::atomic<bool> a_helper_opened{false};
std::atomic<bool> scan_about_to_sleep{false};
std::atomic<int> reads_done_before_the_sleep{0};

void meet_at_open(const std::string& /*name*/) {
  if (std::this_thread::get_id() == scan_thread) {
    wait_until([] { return a_helper_opened.load(); });  // so that a helper is ahead
  } else if (!a_helper_opened.exchange(true)) {
    wait_until([] { return scan_about_to_sleep.load(); });
  }
}

void finish_the_read_first(const std::function<bool()>& read_done) {
  scan_about_to_sleep = true;
  if (wait_until(read_done)) {
    ++reads_done_before_the_sleep;
  }
}

TEST(ReadAhead, ReadDoneAsTheScanGoesToSleepWakesIt) {
  const scoped_temp_dir dir;
  write_numbered_files(dir.path(), 400, "p%03d.gif", [](int i) {
    return gif_bytes(static_cast<std::uint16_t>(i), 1, static_cast<std::uint8_t>(i));
  });
  const in_directory here(dir.path());
  const std::vector<taken_read> expected = take_all(plain, "*.gif", 11);
  scan_thread = std::this_thread::get_id();
  talvek::set_before_open_hook(meet_at_open);
  talvek::set_before_scan_sleeps_hook(finish_the_read_first);
  std::vector<taken_read> taken;
  within(std::chrono::seconds(20), "the scan after a wake spent before its sleep",
         [&taken] { taken = take_all(one_helper, "*.gif", 11); });
  talvek::set_before_scan_sleeps_hook(nullptr);
  talvek::set_before_open_hook(nullptr);
  EXPECT_EQ(taken, expected);
  EXPECT_GT(reads_done_before_the_sleep.load(), 0);
}

// The hang that a lost wake made: a kind of 256 or more pictures, where the
// helpers start, in some runs never ended, most often in scans of a few
// hundred (on Windows, 1 run in 12 of 256 pictures, 1 in 20 of 1000).
// Whole runs of the program, again and again, each ended by a timeout far
// above its time.
TEST(ReadAhead, RunsOfHundredsAndThousandsOfOneKindNeverHang) {
  struct size_case {
    int pictures;
    int runs;
  };
  run_options guarded;
  guarded.timeout = std::chrono::seconds(10);
  for (const size_case c : {size_case{300, 25}, {2000, 2}}) {
    SCOPED_TRACE(std::to_string(c.pictures) + " pictures");
    const scoped_temp_dir dir;
    const std::vector<std::string> names = write_numbered_files(
        dir.path(), c.pictures, "p%04d.gif",
        [](int i) { return gif_bytes(static_cast<std::uint16_t>(i), 1, 0xF7); });
    const std::string last = line(names.back(), static_cast<unsigned>(c.pictures - 1), 1, 256, 29);
    std::string first_report;
    for (int run = 0; run < c.runs; ++run) {
      const run_result r = run_talvek(dir.path(), {"r.txt"}, guarded);
      ASSERT_EQ(r.exit_code, 0) << "run " << run << ": " << r.err;
      const std::string report = read_file(dir / "r.txt");
      if (run == 0) {
        first_report = report;
        EXPECT_NE(report.find(last), std::string::npos);
      } else {
        ASSERT_EQ(report, first_report) << "run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace talvek_test
