// Host layer, report file: opening the file named on the command line.
#ifndef TALVEK_HOST_REPORT_H
#define TALVEK_HOST_REPORT_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace talvek {

// How the opening of the report file ended.
enum class report_outcome {
  opened,
  cannot_open,   // nothing there can be opened or created, or it cannot be used
  picture,       // the name is an existing picture's
  not_a_report,  // the file holds data, or cannot be told from one that does
  out_of_memory,
};

struct buffer_freer {
  void operator()(char* block) const noexcept { std::free(block); }
};

// A file opened by the system: its descriptor (POSIX) or handle (Windows),
// and whether this run created it (its exclusive create succeeded).
#ifdef _WIN32
using file_handle = void*;  // a HANDLE
constexpr file_handle no_file_handle = nullptr;
#else
using file_handle = int;
constexpr file_handle no_file_handle = -1;
#endif
struct opened_file {
  file_handle handle = no_file_handle;
  bool created = false;
};

// The report stream, the buffer it writes through, and the file it holds.
struct report_file {
  std::FILE* stream = nullptr;
  std::unique_ptr<char, buffer_freer> buffer;
  opened_file file;
  const char* name = nullptr;
};

// Opens the report file for binary writing without ever destroying data:
// an existing file whose name is a picture's is refused by its name;
// otherwise the file itself decides, whatever name or link leads to it. An
// empty regular file, or one that begins with report_start (an earlier
// report), is truncated; a FIFO with a reader or a character device is
// written as it is; a file of a kernel file system is refused unread, as
// is any other file that holds data or cannot be read. The file or pipe of
// standard output or the error stream cannot be the report. Nothing
// existing changes unless the stream is made, and a file that this call
// created is removed again when it is not. name must outlive the report.
report_outcome open_report_file(const char* name, std::string_view report_start,
                                report_file& report);

// Flushes and closes the report; false if any write to it failed. A file
// that this run created and could not write a byte into is removed, while
// the name still leads to it.
bool close_report_file(report_file& report);

// A report run writes its report to the end even when standard output is a
// closed pipe: that becomes a write error instead of SIGPIPE.
void ignore_broken_pipes() noexcept;

}  // namespace talvek

#endif
