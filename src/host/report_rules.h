// Host layer, the report file's rules: which opened file becomes the
// report, decided the same on every system from what the system tells of
// it.
#ifndef TALVEK_HOST_REPORT_RULES_H
#define TALVEK_HOST_REPORT_RULES_H

#include <cstdint>
#include <string_view>

#include "talvek/host_report.h"

namespace talvek {

enum class file_kind { unknown, regular, fifo, character_device, directory, socket, other };

// Whether the file's file system is the kernel's own (proc, sysfs, mqueue,
// ...): its files hold the kernel's settings, logs and queues.
enum class file_system { ordinary, kernel, unknown };

enum class first_bytes { unread, read, unreadable, out_of_memory };

// An opened file as the decision sees it.
struct file_description {
  file_kind kind = file_kind::unknown;
  // Writing it would meet a standard stream: it is the file of standard
  // output or the error stream, or the pipe of any standard stream. (The
  // run does not read standard input: a report over its file changes
  // nothing that the run reads.)
  bool shares_standard_stream = false;
  file_system system = file_system::unknown;
  bool created = false;  // by this run
  std::int64_t size = 0;
  first_bytes start = first_bytes::unread;
  std::string_view
      start_bytes;  // when read: as many as report_start has, fewer where the file ends
};

enum class file_use { truncate, write_as_is, read_first_bytes, refuse };

// What becomes of the file; refusal tells why, when it is refused.
struct file_decision {
  file_use use = file_use::refuse;
  report_outcome refusal = report_outcome::opened;

  friend bool operator==(const file_decision&, const file_decision&) = default;
};

// The one decision over an opened file. read_first_bytes asks for the
// decision again once start holds what the file's first bytes tell.
file_decision decide(const file_description& file, std::string_view report_start) noexcept;

}  // namespace talvek

#endif
