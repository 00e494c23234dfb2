// libFuzzer target: see check_name_order in checks.h.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

// A returned failure becomes a crash through abort, which is how libFuzzer learns that this input
// broke the order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = talvek_fuzz::check_name_order(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "check_name_order: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
