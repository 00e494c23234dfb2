// Host layer, the report file's rules: the decision over an opened file.
#include "report_rules.h"

namespace talvek {

namespace {

constexpr file_decision take(file_use use) noexcept { return {use, report_outcome::opened}; }

constexpr file_decision refuse(report_outcome why) noexcept { return {file_use::refuse, why}; }

// An empty file, or an earlier report, which begins with report_start. A
// size of 0 alone is not enough: a file system that does not know a file's
// size before it is read (as FUSE may) still gives its bytes, and a kernel
// file that shows size 0 (under Wine, /proc/self/comm) holds a setting.
bool may_replace(const file_description& file, std::string_view report_start) noexcept {
  return (file.start_bytes.empty() && file.size == 0) || file.start_bytes == report_start;
}

// A kernel file is never read: some give what they hold only once, to the
// first read. Where the file system cannot be told (FUSE without statfs),
// only a file that this run created is taken: it holds nothing of
// anyone's. A file that cannot be read cannot be told from one that holds
// data, whatever its size.
file_decision regular_file(const file_description& file, std::string_view report_start) noexcept {
  if (file.shares_standard_stream) {
    return refuse(report_outcome::cannot_open);
  }
  if (file.system == file_system::kernel ||
      (file.system == file_system::unknown && !file.created)) {
    return refuse(report_outcome::not_a_report);
  }
  // A file this run created holds nothing to read back, and reading it
  // could fail where writing does not (no read permission under the
  // user's umask, no descriptor left for a second opening).
  if (file.created && file.size == 0) {
    return take(file_use::truncate);
  }
  switch (file.start) {
    case first_bytes::unread:
      return take(file_use::read_first_bytes);
    case first_bytes::unreadable:
      return refuse(report_outcome::not_a_report);
    case first_bytes::out_of_memory:
      return refuse(report_outcome::out_of_memory);
    case first_bytes::read:
      break;
  }
  return may_replace(file, report_start) ? take(file_use::truncate)
                                         : refuse(report_outcome::not_a_report);
}

}  // namespace

// A report into the listing's own output would overwrite it from its first
// byte (a file: each stream has its own offset) or be mixed into it (a
// pipe); standard input's pipe has no reader but this program, which does
// not read it during a report run, so the report would fill it and wait
// for ever. A character device (a terminal, the null device) has no
// contents that the report could overwrite, and shows both texts in the
// order written, also when standard output is the same one.
file_decision decide(const file_description& file, std::string_view report_start) noexcept {
  switch (file.kind) {
    case file_kind::regular:
      return regular_file(file, report_start);
    case file_kind::fifo:
      return file.shares_standard_stream ? refuse(report_outcome::cannot_open)
                                         : take(file_use::write_as_is);
    case file_kind::character_device:
      return take(file_use::write_as_is);
    case file_kind::unknown:
    case file_kind::directory:
    case file_kind::socket:
      return refuse(report_outcome::cannot_open);
    case file_kind::other:  // a block device, and whatever else may hold data
      break;
  }
  return refuse(report_outcome::not_a_report);
}

}  // namespace talvek
