// Replays the fuzz corpus and every input that once found a fault through
// the fuzz targets' checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "checks.h"
#include "test_support.h"

namespace talvek_fuzz {
namespace {

namespace fs = std::filesystem;

using check = std::string (*)(const std::uint8_t*, std::size_t);

// Runs check over every file of the target's corpus and regressions.
int replay(const std::string& target, check fn) {
  int inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(TALVEK_FUZZ_DIR) / kind / target;
    if (!fs::exists(dir)) {
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string data = talvek_test::read_file(entry.path());
      EXPECT_EQ(fn(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "")
          << entry.path();
      ++inputs;
    }
  }
  return inputs;
}

TEST(FuzzReplay, HeadersCorpusHolds) { EXPECT_GT(replay("headers", check_headers), 0); }
TEST(FuzzReplay, NameOrderCorpusHolds) { EXPECT_GT(replay("name_order", check_name_order), 0); }
TEST(FuzzReplay, ReportTypeCorpusHolds) { EXPECT_GT(replay("report_type", check_report_type), 0); }

}  // namespace
}  // namespace talvek_fuzz
