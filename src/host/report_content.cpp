// Host layer, the report file: what is decided the same on every system.
#include "host_platform.h"
#include "talvek/host_report.h"

namespace talvek {

// A size of 0 alone is not enough: a file system that does not know a
// file's size before it is read (as FUSE may) still gives its bytes.
bool may_replace(std::string_view first_bytes, std::int64_t size,
                 std::string_view report_start) noexcept {
  return (first_bytes.empty() && size == 0) || first_bytes == report_start;
}

int refusal_result(use_as use) noexcept {
  switch (use) {
    case use_as::refused:
      return report_not_a_report;
    case use_as::out_of_memory:
      return report_out_of_memory;
    default:
      return report_cannot_create;
  }
}

}  // namespace talvek
