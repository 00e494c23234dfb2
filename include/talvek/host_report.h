// Host layer, report file: opening the file named on the command line.
#ifndef TALVEK_HOST_REPORT_H
#define TALVEK_HOST_REPORT_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace talvek {

// Results of open_report_file.
constexpr int report_opened = 0;
constexpr int report_cannot_create = -1;
constexpr int report_is_picture = -2;
constexpr int report_not_a_report = -3;
constexpr int report_out_of_memory = -4;

struct buffer_freer {
  void operator()(char* block) const noexcept { std::free(block); }
};

// The report stream and the buffer it writes through. The stream must be
// closed before the buffer goes.
struct report_file {
  std::FILE* stream = nullptr;
  std::unique_ptr<char, buffer_freer> buffer;
};

// Opens the report file for binary writing, on a descriptor above 2,
// without ever destroying data: an existing file whose name is a picture's
// is refused by its name; otherwise the file itself decides, whatever name
// or link leads to it. An empty regular file, or one that begins with
// report_start (an earlier report), is truncated; a FIFO with a reader or
// a character device is written as it is; a file of a kernel file system
// is refused unread, as is any other file that holds data or cannot be
// read. The file or pipe of standard output or the error stream cannot be
// the report. Nothing existing changes unless the stream is made, and a
// file that this call created is removed again when it is not.
// report_out_of_memory when the memory for the stream, or the kernel's for
// the opening, ran out.
int open_report_file(const char* name, std::string_view report_start, report_file& report);

// A report run writes its report to the end even when standard output is a
// closed pipe: that becomes a write error instead of SIGPIPE.
void ignore_broken_pipes() noexcept;

}  // namespace talvek

#endif
