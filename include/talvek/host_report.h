// Host layer, report file: opening the file named on the command line.
#ifndef TALVEK_HOST_REPORT_H
#define TALVEK_HOST_REPORT_H

#include <cstdio>

namespace talvek {

// Results of create_report_file.
constexpr int report_opened = 0;
constexpr int report_cannot_create = -1;
constexpr int report_is_picture = -2;

// Creates (or truncates) the report file for binary writing, on a
// descriptor above 2. An existing file whose name matches a picture
// pattern is never touched.
int create_report_file(const char* name, std::FILE*& out_fptr);

}  // namespace talvek

#endif
