// libFuzzer entry point of every target: TALVEK_FUZZ_CHECK names the check
// of checks.h that the target runs.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

#define TALVEK_STRING(x) #x
#define TALVEK_NAME(x) TALVEK_STRING(x)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = talvek_fuzz::TALVEK_FUZZ_CHECK(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", TALVEK_NAME(TALVEK_FUZZ_CHECK), failure.c_str());
    std::abort();
  }
  return 0;
}
