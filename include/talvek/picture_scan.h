// The scan of one picture kind: directory search, header, one node a file.
#ifndef TALVEK_PICTURE_SCAN_H
#define TALVEK_PICTURE_SCAN_H

#include <cstdint>

#include "talvek/picture_headers.h"
#include "talvek/run_state.h"

namespace talvek {

// Results of do_list.
constexpr int scan_done = 0;
constexpr int scan_no_match = -1;  // the pattern matched no listed file

// e to the power x in 16-bit arithmetic that wraps; 1 for x <= 0.
std::int16_t expo(std::int16_t e, std::int16_t x);

// Colour counts as the listing shows them.
std::uint16_t gif_colours(const gif_header_t& h);
std::uint16_t plane_colours(std::int8_t bpp, std::int8_t nplanes);

// Lists every file matching path (a picture kind's pattern) as a node of
// the kind in rs.filetype. Returns scan_done, or scan_no_match when no file
// was listed (and then counts the scan in rs.no_files).
int do_list(run_state& rs, const char* path);

}  // namespace talvek

#endif
