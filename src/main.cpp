// The run driver: arguments, banners, the three scans, the listing and the
// summary. Only this module decides what a failure means for the run.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "talvek/driver.h"
#include "talvek/file_list.h"
#include "talvek/host_errors.h"
#include "talvek/host_report.h"
#include "talvek/host_streams.h"
#include "talvek/picture_kinds.h"
#include "talvek/picture_scan.h"
#include "talvek/run_state.h"

namespace talvek {

namespace {

// Every report begins with these bytes, whatever its version: a file that
// does not is no report and is never overwritten.
constexpr std::string_view report_start = "\n         TALVEK    -    Pelmorandis   -    Version ";

constexpr std::array<const char*, 7> banner{
    "\n         TALVEK    -    Pelmorandis   -    Version " TALVEK_VERSION "  -  5-11-91",
    "\n         Free to copy and share; provided as is, without warranty.",
    "\n         Questions: Lamplight Exchange BBS, (208) 555-0137",
    "\n",
    "\n         Filename               Resolution              Size       ",
    "\n        -----------------------------------------------------------",
    "\n",
};
constexpr std::size_t short_banner_texts = 4;
static_assert(std::string_view(banner[0]).starts_with(report_start));

constexpr const char* cannot_open_report = "\n *** ERROR: Cannot open output file. ***";
constexpr const char* will_not_overwrite = "\n *** ERROR: Will not overwrite a picture file. ***";
constexpr const char* not_a_report =
    "\n *** ERROR: Will not overwrite a file that is not a report. ***";
constexpr const char* no_graphics = "\n\t No Graphics Files found ";
constexpr const char* cannot_read_directory = "\n *** ERROR: Cannot read the directory. ***";
constexpr const char* cannot_read_pictures =
    "\n *** ERROR: Some picture files could not be read. ***";
constexpr const char* cannot_write_report = "\n *** ERROR: Cannot write output file. ***";
constexpr const char* cannot_write_stdout = "\n *** ERROR: Cannot write standard output. ***";

bool is_c_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Memory held back for the out-of-memory end. Throwing std::bad_alloc
// allocates the exception, and a throw whose allocation fails aborts
// unless the C++ runtime's emergency pool takes it; that pool is allocated
// before main, and is missing when memory was as short then. The block is
// released just before the throw, by the new-handler: operator new runs it
// when the heap is exhausted, the host layer for the kernel's ENOMEM.
constexpr std::size_t reserve_size = std::size_t{16} << 10U;
std::atomic<void*> reserved_block{nullptr};

[[noreturn]] void release_reserve_and_throw() {
  std::free(reserved_block.exchange(nullptr));
  throw std::bad_alloc();
}

// The reserve and its new-handler, for the time of one run.
class memory_reserve {
 public:
  memory_reserve() {
    std::free(reserved_block.exchange(std::malloc(reserve_size)));
    previous_ = std::set_new_handler(release_reserve_and_throw);
  }
  ~memory_reserve() {
    std::set_new_handler(previous_);
    std::free(reserved_block.exchange(nullptr));
  }
  memory_reserve(const memory_reserve&) = delete;
  memory_reserve& operator=(const memory_reserve&) = delete;
  memory_reserve(memory_reserve&&) = delete;
  memory_reserve& operator=(memory_reserve&&) = delete;

  // False when not even the reserve could be had: no exception can be
  // thrown safely then.
  static bool held() noexcept { return reserved_block.load() != nullptr; }

 private:
  std::new_handler previous_ = nullptr;
};

// Opens the report file named on the command line; on a refusal or a
// failure the run goes on as a screen run, out of memory ends it. Once a
// report is open, standard output can no longer end the run: the report is
// written to the end.
bool open_report(const char* name, report_file& report) {
  switch (open_report_file(name, report_start, report)) {
    case report_outcome::opened:
      ignore_broken_pipes();
      return true;
    case report_outcome::picture:
      write_error(will_not_overwrite);
      return false;
    case report_outcome::not_a_report:
      write_error(not_a_report);
      return false;
    case report_outcome::cannot_open:
      write_error(cannot_open_report);
      return false;
    case report_outcome::out_of_memory:
      throw_out_of_memory();
  }
  return false;
}

// Report type 1: each kind listed on its own, a blank line for a kind
// without files.
void list_per_kind(run_state& rs, std::FILE* out_fptr) {
  for (int kind = 0; kind < kind_count; ++kind) {
    rs.filetype = kind;
    if (do_list(rs, kind_of(kind).pattern) == scan_no_match) {
      do_lf(out_fptr);
      if (kind == kind_count - 1 && rs.no_files == kind_count) {
        write_error(no_graphics);
      }
    } else {
      do_report(rs, out_fptr);
    }
  }
}

// Report type 2: all kinds in one list.
void list_merged(run_state& rs, std::FILE* out_fptr) {
  for (int kind = 0; kind < kind_count; ++kind) {
    rs.filetype = kind;
    do_list(rs, kind_of(kind).pattern);
  }
  if (rs.no_files == kind_count) {
    write_error(no_graphics);
  } else {
    do_report(rs, out_fptr);
  }
}

// The summary's counts, formatted in place without the C library's printf
// family, whose frame alone is larger than a small stack (musl's takes
// 7.7 KB).
class summary_counts {
 public:
  explicit summary_counts(const run_state& rs) noexcept {
    append("\n\n\tFiles processed: Gif= ", rs.gif_files);
    append(", Pcx= ", rs.pcx_files);
    append(", Puz= ", rs.puz_files);
  }
  [[nodiscard]] std::string_view text() const noexcept { return {bytes_.data(), size_}; }

 private:
  void append(std::string_view label, int count) noexcept {
    char* end = std::copy(label.begin(), label.end(), bytes_.data() + size_);
    end = std::to_chars(end, bytes_.data() + bytes_.size(), count).ptr;
    size_ = static_cast<std::size_t>(end - bytes_.data());
  }

  // The labels and three ints, each at most 11 characters.
  std::array<char, 80> bytes_{};
  std::size_t size_ = 0;
};

void write_summary(const run_state& rs, std::FILE* out_fptr, const char* report_name) {
  const summary_counts counts(rs);
  if (out_fptr == nullptr) {
    put_text(output_stream(), counts.text());
    return;
  }
  // The name as typed, but shown as the listing shows names: `talvek *`
  // can make any file's name the report's, escape sequences included.
  std::string shown_name;
  append_printable_name(shown_name, report_name);
  for (std::FILE* stream : {out_fptr, output_stream()}) {
    put_text(stream, counts.text());
    put_text(stream, ",  Report File = ");
    put_text(stream, shown_name);
  }
}

void run(run_state& rs, std::FILE* out_fptr, int report_type, const char* report_name) {
  if (rs.report == 1) {
    write_report_header(out_fptr);
    write_header();
    put_text(output_stream(), "\n\n\t Processing .");
  } else {
    write_report_header(output_stream());
  }
  if (report_type == 1) {
    list_per_kind(rs, out_fptr);
  } else if (report_type == 2) {
    list_merged(rs, out_fptr);
  }
  write_summary(rs, out_fptr, report_name);
}

// Closes the streams and reports what failed during the run, each failure
// once, in a fixed order; the exit status of the run. The messages go to
// the error stream directly, not through write_error: standard output is
// closed by then and must not be flushed again.
int finish(const run_state& rs, report_file& report, int status) {
  const bool report_written = report.stream == nullptr || close_report_file(report);
  const bool stdout_written = close_stream(output_stream());
  const std::array<std::pair<bool, const char*>, 4> end_messages{{
      {rs.ffblk.directory_failed, cannot_read_directory},
      {rs.unreadable_files > 0, cannot_read_pictures},
      {!report_written, cannot_write_report},
      {!stdout_written, cannot_write_stdout},
  }};
  for (const auto& [failed, message] : end_messages) {
    if (failed) {
      put_text(error_stream(), message);
      status = 1;
    }
  }
  return status;
}

}  // namespace

int parse_report_type(const char* text) noexcept {
  const char* p = text;
  while (is_c_space(*p)) {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
  }
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = (value * 10U + static_cast<std::uint32_t>(*p - '0')) & 0xFFFFU;
  }
  if (negative) {
    value = (0x10000U - value) & 0xFFFFU;
  }
  return static_cast<std::int16_t>(value);
}

void write_report_header(std::FILE* out_fptr) {
  for (const char* text : banner) {
    put_text(out_fptr, text);
  }
}

void write_header() {
  for (std::size_t i = 0; i < short_banner_texts; ++i) {
    put_text(output_stream(), banner.at(i));
  }
}

void do_lf(std::FILE* out_fptr) { put_text(out_fptr, "\n"); }

int main(int argc, char** argv) {
  const memory_reserve reserve;
  if (!memory_reserve::held()) {
    put_text(error_stream(), out_of_memory_message);  // unbuffered: no allocation
    return 1;
  }
  run_state rs;
  report_file report;  // closed by finish
  std::FILE* out_fptr = nullptr;
  int status = 0;
  try {
    prepare_standard_streams();
    out_fptr = argc > 1 && open_report(argv[1], report) ? report.stream : nullptr;
    rs.report = out_fptr != nullptr ? 1 : 0;
    int report_type = 2;
    if (rs.report == 1) {
      report_type = argc > 2 ? parse_report_type(argv[2]) : 1;
    }
    run(rs, out_fptr, report_type, argc > 1 ? argv[1] : "");
  } catch (const std::bad_alloc&) {
    write_error(out_of_memory_message);
    status = 1;
  }
  return finish(rs, report, status);
}

}  // namespace talvek
