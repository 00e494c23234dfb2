// Properties that hold for every input, checked by the fuzz targets and
// replayed over the corpus by the test suite. Each returns an empty string
// when the property holds, else what failed.
#ifndef TALVEK_FUZZ_CHECKS_H
#define TALVEK_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvek_fuzz {

// The header decoding of each kind from any bytes, of any length.
std::string check_headers(const std::uint8_t* data, std::size_t size);

// The name order (on up to three names separated by NUL bytes) and the
// list after inserting every NUL-separated name.
std::string check_name_order(const std::uint8_t* data, std::size_t size);

// The report-type parser against a plain model of its rule.
std::string check_report_type(const std::uint8_t* data, std::size_t size);

}  // namespace talvek_fuzz

#endif
