// Host layer, the report file's content test: the same on every system.
#include "talvek/host_platform.h"

namespace talvek {

// A size of 0 alone is not enough: a file system that does not know a
// file's size before it is read (as FUSE may) still gives its bytes.
bool may_replace(std::string_view first_bytes, std::int64_t size,
                 std::string_view report_start) noexcept {
  return (first_bytes.empty() && size == 0) || first_bytes == report_start;
}

}  // namespace talvek
