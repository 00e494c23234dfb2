// libFuzzer target: see check_report_type in checks.h.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

// Returning 0 tells libFuzzer the input was handled; a mismatch prints both values and aborts
// instead of returning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = talvek_fuzz::check_report_type(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "check_report_type: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
