// The run driver: arguments, banners, the scans, the listing, the summary.
#ifndef TALVEK_DRIVER_H
#define TALVEK_DRIVER_H

#include <cstdio>

namespace talvek {

// The message of a run that has run out of memory, also before the run
// has begun.
inline constexpr const char* out_of_memory_message = "\nOut of Memory";

// One whole run. Returns the exit status.
int main(int argc, char** argv);

// The report type from its argument: atoi's rule, modulo 65536 as a
// signed 16-bit value.
int parse_report_type(const char* text) noexcept;

void write_report_header(std::FILE* out_fptr);
void write_header();
void do_lf(std::FILE* out_fptr);

}  // namespace talvek

#endif
