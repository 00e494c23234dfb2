// Helpers of the test suite: scratch directories, picture fixtures and
// runs of the built program.
#ifndef TALVEK_TEST_SUPPORT_H
#define TALVEK_TEST_SUPPORT_H

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "talvek/host_read_ahead.h"
#include "talvek/screen_pause.h"

namespace talvek_test {

using bytes = std::vector<std::uint8_t>;

// A directory of its own for one test, removed with everything in it.
class scoped_temp_dir {
 public:
  scoped_temp_dir();
  ~scoped_temp_dir();
  scoped_temp_dir(const scoped_temp_dir&) = delete;
  scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const bytes& data);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Writes count files, named by name_format (a printf format taking the
// numbers 0 to count - 1), file i holding content(i); gives their names.
std::vector<std::string> write_numbered_files(const std::filesystem::path& dir, int count,
                                              const char* name_format,
                                              const std::function<bytes(int)>& content);
std::vector<std::string> write_numbered_files(const std::filesystem::path& dir, int count,
                                              const char* name_format, const bytes& content);

// Pictures whose header values differ from file to file, so that a read
// given to the wrong file shows (g%04d.gif and P%04d.PCX), and the odd
// files that the reads meet: 40 GIFs gone%02d.gif and 20 PCXs
// swapped%02d.pcx for a test's seam to change as they are opened, an empty
// GIF and a short one.
void write_mixed_pictures(const std::filesystem::path& dir, int gifs, int pcxs);

// Header fixtures, padded with picture bytes after the header.
bytes gif_bytes(std::uint16_t width, std::uint16_t height, std::uint8_t packed);
bytes pcx_bytes(std::int8_t bpp, std::int8_t nplanes, std::uint16_t hres, std::uint16_t vres);
bytes puz_bytes(std::int8_t bpp, std::int8_t nplanes, std::uint16_t hres, std::uint16_t vres);

// The scans that the read-ahead tests force: on the scan's thread alone,
// or with helpers from the first match on.
inline const talvek::read_ahead_plan plain{0, 0};
inline const talvek::read_ahead_plan parallel{1, 4};
inline const talvek::read_ahead_plan many_threads{1, 32};
inline const talvek::read_ahead_plan one_helper{1, 1};

// The screen's lines before the first pause and between two later ones, as
// the pause's counts make them: the 18th line and every 24 lines after.
inline constexpr int lines_before_first_pause =
    talvek::pause_line_count - talvek::start_line_count + 2;
inline constexpr int lines_between_pauses = talvek::pause_line_count + 2;
static_assert(lines_before_first_pause == 18 && lines_between_pauses == 24);

// What the program writes, piece by piece.
std::string full_banner();
std::string short_banner();
std::string line(const std::string& name, unsigned h, unsigned v, unsigned c, long long size);
std::string screen_summary(int gif, int pcx, int puz);
std::string report_summary(int gif, int pcx, int puz, const std::string& report);
using talvek::pause_prompt;
// Every report begins with these bytes, whatever its version.
inline const std::string report_start = "\n         TALVEK    -    Pelmorandis   -    Version ";
// What a report run writes on standard output after its short banner,
// before the first progress dot.
inline const std::string processing = "\n\n\t Processing .";

// The error stream's messages.
inline const std::string refused_picture = "\n *** ERROR: Will not overwrite a picture file. ***";
inline const std::string refused_other =
    "\n *** ERROR: Will not overwrite a file that is not a report. ***";
inline const std::string cannot_open = "\n *** ERROR: Cannot open output file. ***";
inline const std::string cannot_write_report = "\n *** ERROR: Cannot write output file. ***";
inline const std::string cannot_write_stdout = "\n *** ERROR: Cannot write standard output. ***";
inline const std::string pictures_failed =
    "\n *** ERROR: Some picture files could not be read. ***";
inline const std::string directory_failed = "\n *** ERROR: Cannot read the directory. ***";
inline const std::string no_graphics = "\n\t No Graphics Files found ";
inline const std::string out_of_memory = "\nOut of Memory";

// Which sanitizer runtime the build carries: GCC tells by macros, clang by
// __has_feature. AddressSanitizer and ThreadSanitizer reserve terabytes of
// address space and intercept the C library: runs under an address-space
// limit or an LD_PRELOAD shim cannot work in such a build.
#if defined(__has_feature)
#define TALVEK_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define TALVEK_TEST_HAS_FEATURE(feature) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || TALVEK_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool address_sanitized_build = true;
#else
inline constexpr bool address_sanitized_build = false;
#endif
#if defined(__SANITIZE_THREAD__) || TALVEK_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool thread_sanitized_build = true;
#else
inline constexpr bool thread_sanitized_build = false;
#endif
#undef TALVEK_TEST_HAS_FEATURE
inline constexpr bool sanitized_build = address_sanitized_build || thread_sanitized_build;

// Whether talvek runs under qemu-user here, built for another machine (the
// build defines TALVEK_EMULATED). qemu takes no address-space or data limit
// from its guest (it would limit qemu's own allocations), and strace sees
// its calls beside the program's.
#ifdef TALVEK_EMULATED
inline constexpr bool emulated_build = true;
#else
inline constexpr bool emulated_build = false;
#endif

// Whether talvek is linked fully statically (the build defines
// TALVEK_FULLY_STATIC): no loader runs before main, and an exec that the
// kernel cannot finish for want of address space ends by SIGSEGV, not by
// the loader's exit 127.
#ifdef TALVEK_FULLY_STATIC
inline constexpr bool static_build = true;
#else
inline constexpr bool static_build = false;
#endif

// Whether the build tells a file system's type, and so a kernel's file
// (the build defines TALVEK_NO_FILE_SYSTEM_TYPE where it cannot: its
// fallback takes every file system for an ordinary one).
#ifdef TALVEK_NO_FILE_SYSTEM_TYPE
inline constexpr bool file_system_types_told = false;
#else
inline constexpr bool file_system_types_told = true;
#endif
inline constexpr const char* file_system_types_untold =
    "this build cannot tell a file system's type: it takes every one for an ordinary one";

// The rows of a table of cases that cannot run here: each is named in the
// test's output and in its recorded properties. A test none of whose rows
// ran skips through GoogleTest: a table that ran nothing never passes.
class rows_not_run {
 public:
  void add(const std::string& row, const std::string& why);
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  std::size_t count_ = 0;
  std::string text_;
};

#ifdef _WIN32
inline constexpr const char* null_device = "NUL";
#else
inline constexpr const char* null_device = "/dev/null";
struct resource_limit {
  decltype(RLIMIT_AS) resource;  // RLIMIT_AS, RLIMIT_FSIZE, ...
  rlim_t value;
};

// The lowest descriptor that the next open would get.
int lowest_free_descriptor();

// The system calls that open a file by its name, for strace's filters:
// glibc makes openat, musl open where the system has it (strace passes
// over a name that the system lacks).
inline const std::string open_calls = "?open,openat";

// A system call that takes or gives a file offset, as the C library makes
// it for the program: on a 32-bit system with 64-bit offsets, its 64-bit
// form (fcntl64, fstatfs64, ftruncate64). For strace's filters.
inline std::string offset_call(const std::string& name) {
  return sizeof(long) < sizeof(off_t) ? name + "64" : name;
}
#endif

struct run_options {
  // Far longer than any run should take: a run that hangs fails its test.
  std::chrono::seconds timeout{30};
  std::string stdin_path = null_device;
  std::string stdout_path;  // empty: captured
  bool close_stdout = false;
  bool stdout_to_closed_pipe = false;
#ifdef _WIN32
  bool stdin_from_idle_pipe = false;  // a pipe kept open, with nothing in it
  // Standard output a pipe whose reader reads until this text has come,
  // then closes its end: a pager that quits during a pause.
  std::string reader_leaves_after;
#else
  bool as_nobody = false;              // only when the suite runs as root
  std::vector<std::string> wrapper;    // a command that runs talvek, as strace
  std::vector<resource_limit> limits;  // set in the child just before exec
#endif
};

// On Windows, standard output and the error stream are text streams with
// CR LF line ends; run_talvek gives them with LF, each bare LF there shown
// as "<bare LF>", so that the same expected texts serve both systems.
struct run_result {
  std::string out;
  std::string err;
  int exit_code = -1;   // -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it, or 0
};

// Runs the built talvek in dir with the arguments, a timeout guarding
// against any wait.
run_result run_talvek(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const run_options& options = {});

// Runs talvek::main with the arguments (the program name first), in this
// process; for run_in_child.
int run_main(std::vector<std::string> args);

#ifndef _WIN32
// Runs fn in a child process in dir with standard output and the error
// stream captured; fn's result is the exit status.
run_result run_in_child(const std::filesystem::path& dir, const std::function<int()>& fn);

// The tools that inject faults and drop privileges.
inline const std::string strace_program = "/usr/bin/strace";
inline const std::string setpriv_program = "/usr/bin/setpriv";

bool running_as_root();

// True when a run with as_nobody is a run as an unprivileged user: the
// suite is not root, or setpriv is there to drop to nobody.
bool can_run_as_nobody();

// Drops to the unprivileged user when running as root, as a run as nobody
// would; for the child of run_in_child. False when that fails.
bool become_nobody();

// True when the program is installed at that path and can be run.
bool have_program(const std::string& path);

// A Unix socket bound at path, its descriptor closed: a name no open takes.
void make_socket(const std::filesystem::path& path);

// Runs under strace following every thread, with the options given. The
// leak check of the sanitizer build cannot run under ptrace; the rest of it
// can.
run_options traced(const std::vector<std::string>& strace_options);

// The error stream of a run under strace without the lines in which strace
// names the paths that its -P options resolved into.
std::string without_strace_notes(std::string err);

// A system call as /proc shows it for a thread asleep in it: its number
// and its first arguments.
struct sleeping_call {
  long number = -1;
  std::vector<unsigned long long> args;
};

// Whether /proc tells the program's calls: on Linux, not under an emulator
// (whose own calls it tells, by the host's numbers).
#ifdef __linux__
inline constexpr bool sleeping_calls_seen = !emulated_build;
#else
inline constexpr bool sleeping_calls_seen = false;
#endif

// Waits until a thread of pid sleeps in a call that matches, as the kernel
// tells (no timing guessed); false when none did within 10 s, or where
// /proc does not tell (after a second).
bool until_sleeping_in(pid_t pid, const std::function<bool(const sleeping_call&)>& matches);
#endif

}  // namespace talvek_test

#endif
