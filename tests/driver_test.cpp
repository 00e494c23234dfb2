// The report-type argument.
#include "talvek/driver.h"

#include <gtest/gtest.h>

namespace talvek {
namespace {

TEST(ReportType, ReadsLikeAtoiModulo65536) {
  struct type_case {
    const char* text;
    int type;
  };
  // The value keeps its low 16 bits, read as signed: 65537 - 65536 is 1, -65534 + 65536 is 2, and
  // 32768 wraps to -32768. Reading stops at the first character that is no digit, and no digits at
  // all give 0.
  const type_case cases[] = {
      {"1", 1},          {"2", 2},
      {" 2", 2},         {"\t\n\v\f\r 2", 2},
      {"+1x", 1},        {"-1", -1},
      {"65537", 1},      {"-65534", 2},
      {"131074", 2},     {"-65535", 1},
      {"32768", -32768}, {"65535", -1},
      {"word", 0},       {"", 0},
      {"- 1", 0},        {"+-1", 0},
      {"2.5", 2},        {"0x2", 0},
      {"007", 7},        {"18446744073709551618", 2},  // 2^64 + 2: no saturation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_report_type(c.text), c.type) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace talvek
