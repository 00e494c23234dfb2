// Which opened file becomes the report: the rules that every system
// follows, over what the system tells of the file.
#include "report_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support.h"

namespace talvek {
namespace {

using talvek_test::report_start;

// Checks decide() against a table of file descriptions, each paired with the decision it has to
// give. The descriptions are built in memory, so no file is opened and no system call is needed to
// set up a case. Small builders make a base description, with() changes single fields of it, and
// take() and refuse() build the expected answer. The loop at the end passes each row to decide()
// with report_start and compares both fields of the result.
constexpr file_decision take(file_use use) { return {use, report_outcome::opened}; }
// The use is refuse whatever the reason, so a refused row differs from another only in why; a
// taken row carries opened in that same field.
constexpr file_decision refuse(report_outcome why) { return {file_use::refuse, why}; }

// A regular file on an ordinary file system that was there before the run.
file_description existing(std::int64_t size) {
  // Fields not set here keep their defaults, and rows rely on that: existing(0) stands for a file
  // whose first bytes have not been read yet.
  file_description file;
  file.kind = file_kind::regular;
  file.system = file_system::ordinary;
  file.size = size;
  return file;
}

// Size and start are given separately so that they can disagree: read_as(0, "my notes") has bytes
// despite size 0, and read_as(10, "") has none despite size 10.
file_description read_as(std::int64_t size, std::string_view start) {
  file_description file = existing(size);
  file.start = first_bytes::read;
  file.start_bytes = start;
  return file;
}

// change is a plain function pointer, so the lambdas passed here cannot capture anything. The file
// comes by value, and the changed copy is returned.
file_description with(file_description file, void (*change)(file_description&)) {
  change(file);
  return file;
}

file_description of_kind(file_kind kind) {
  file_description file;
  file.kind = kind;
  // An ordinary system keeps the kind as the only thing that sets these rows apart; one row then
  // changes the system to unknown.
  file.system = file_system::ordinary;
  return file;
}

TEST(ReportRules, TakeOnlyWhatHoldsNothingOfAnyones) {
  const std::string earlier(report_start);
  // The longest prefix that must still be refused. The literal sizes 53 and 52 in the rows go with
  // these two strings, so a change to the length of report_start touches them too.
  const std::string short_of_start(report_start.substr(0, report_start.size() - 1));
  struct rule_case {
    const char* what;
    file_description file;
    file_decision expected;
  };
  // Rows are independent, so their order does not matter. Neighbours often differ in one field to
  // show which rule wins: a file created by this run is truncated unread at size 0, but at size 9
  // its first bytes are asked for. Sharing a standard stream refuses even an empty file or a FIFO,
  // yet not a character device.
  const rule_case cases[] = {
      {"regular file not read yet", existing(0), take(file_use::read_first_bytes)},
      {"empty file", read_as(0, ""), take(file_use::truncate)},
      {"earlier report", read_as(4000, earlier), take(file_use::truncate)},
      {"nothing but the start of a report", read_as(53, earlier), take(file_use::truncate)},
      {"one byte short of the start of a report", read_as(52, short_of_start),
       refuse(report_outcome::not_a_report)},
      {"size 0 that gives bytes (FUSE)", read_as(0, "my notes"),
       refuse(report_outcome::not_a_report)},
      {"bytes that end before the size says", read_as(10, ""),
       refuse(report_outcome::not_a_report)},
      {"first bytes cannot be read",
       with(existing(0), [](file_description& f) { f.start = first_bytes::unreadable; }),
       refuse(report_outcome::not_a_report)},
      {"no memory to read the first bytes",
       with(existing(0), [](file_description& f) { f.start = first_bytes::out_of_memory; }),
       refuse(report_outcome::out_of_memory)},
      {"created by this run, not read back",
       with(existing(0), [](file_description& f) { f.created = true; }), take(file_use::truncate)},
      {"created by this run and written to by another since",
       with(existing(9), [](file_description& f) { f.created = true; }),
       take(file_use::read_first_bytes)},
      {"kernel file, not read",
       with(existing(0), [](file_description& f) { f.system = file_system::kernel; }),
       refuse(report_outcome::not_a_report)},
      {"kernel object this run created (a message queue)",
       with(existing(80),
            [](file_description& f) {
              f.system = file_system::kernel;
              // Having been created by this run does not outweigh the kernel file system: the row
              // is still refused.
              f.created = true;
            }),
       refuse(report_outcome::not_a_report)},
      {"file system that cannot be told",
       with(existing(0), [](file_description& f) { f.system = file_system::unknown; }),
       refuse(report_outcome::not_a_report)},
      {"created by this run where the file system cannot be told (FUSE without statfs)",
       with(existing(0),
            [](file_description& f) {
              f.system = file_system::unknown;
              // Here created does decide: the same description without it is refused as
              // not_a_report in the row before.
              f.created = true;
            }),
       take(file_use::truncate)},
      {"empty file of standard output",
       with(read_as(0, ""), [](file_description& f) { f.shares_standard_stream = true; }),
       refuse(report_outcome::cannot_open)},
      {"earlier report on the error stream, not read",
       with(existing(4000), [](file_description& f) { f.shares_standard_stream = true; }),
       refuse(report_outcome::cannot_open)},
      {"FIFO", of_kind(file_kind::fifo), take(file_use::write_as_is)},
      {"FIFO of a standard stream",
       with(of_kind(file_kind::fifo), [](file_description& f) { f.shares_standard_stream = true; }),
       refuse(report_outcome::cannot_open)},
      {"character device", of_kind(file_kind::character_device), take(file_use::write_as_is)},
      {"character device of standard output",
       with(of_kind(file_kind::character_device),
            [](file_description& f) { f.shares_standard_stream = true; }),
       take(file_use::write_as_is)},
      {"character device where the file system cannot be told",
       with(of_kind(file_kind::character_device),
            [](file_description& f) { f.system = file_system::unknown; }),
       take(file_use::write_as_is)},
      {"directory", of_kind(file_kind::directory), refuse(report_outcome::cannot_open)},
      {"socket", of_kind(file_kind::socket), refuse(report_outcome::cannot_open)},
      {"file the system cannot describe", file_description{}, refuse(report_outcome::cannot_open)},
      {"block device or other", of_kind(file_kind::other), refuse(report_outcome::not_a_report)},
  };
  for (const rule_case& c : cases) {
    // Names the row in a failure message; the EXPECT checks do not stop the loop, so several rows
    // can fail in one run.
    SCOPED_TRACE(c.what);
    const file_decision decision = decide(c.file, report_start);
    EXPECT_EQ(decision.use, c.expected.use);
    // Compared for taken files as well, where it has to be opened.
    EXPECT_EQ(decision.refusal, c.expected.refusal);
  }
}

}  // namespace
}  // namespace talvek
