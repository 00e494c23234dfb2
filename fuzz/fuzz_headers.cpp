// libFuzzer target: see check_headers in checks.h.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

// Prints the failure before aborting, since abort ends the process; libFuzzer then reports the
// input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = talvek_fuzz::check_headers(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "check_headers: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
