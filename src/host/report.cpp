// Host layer, the report file: the opening, decided the same on every
// system over what each system's primitives tell.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "host_names.h"
#include "host_platform.h"
#include "talvek/host_report.h"
#include "talvek/host_streams.h"

namespace talvek {

namespace {

constexpr std::size_t stream_buffer_size = std::size_t{1} << 16U;

// Something may appear at the name between the open that found nothing and
// the exclusive create; a dangling link makes every create fail. Either
// way, a few rounds are enough.
constexpr int open_attempts = 4;

report_outcome outcome_of(file_failure failure) noexcept {
  return failure == file_failure::out_of_memory ? report_outcome::out_of_memory
                                                : report_outcome::cannot_open;
}

// Opens what is at the name, or creates a new file there; never replaces
// what appeared meanwhile. The failure exists when every create found
// something there.
open_attempt open_or_create(const char* name) {
  open_attempt attempt;
  for (int round = 0; round < open_attempts; ++round) {
    attempt = open_existing(name);
    if (attempt.failure != file_failure::not_found) {
      return attempt;
    }
    attempt = create_new(name);
    if (attempt.failure != file_failure::exists) {
      return attempt;
    }
  }
  return attempt;
}

// A file that does not become the report: nothing of it changes, and one
// that this run created goes again. The stream, once made, holds the file.
report_outcome give_up(const char* name, const file_description& file, const opened_file& opened,
                       report_outcome why, std::FILE* stream = nullptr) noexcept {
  if (opened.created) {
    remove_if_still_ours(name, opened, file.size);
  }
  if (stream != nullptr) {
    std::fclose(stream);
  } else {
    close_file(opened);
  }
  return why;
}

// The file's first bytes, up to out.size(), through a reading handle of its
// own.
part_read read_first_bytes(const char* name, const opened_file& file,
                           std::span<std::byte> out) noexcept {
  const read_handle reader = reopen_for_reading(name, file);
  if (reader.failure != file_failure::none) {
    return {0, reader.failure};
  }
  const part_read read = read_prefix(reader.handle, out);
  close_file({reader.handle, false});
  return read;
}

first_bytes start_of(const part_read& read) noexcept {
  return outcome_of(read.failure, first_bytes::read, first_bytes::out_of_memory,
                    first_bytes::unreadable);
}

// The decision, with the file's first bytes when it asks for them.
file_decision decision_over(const char* name, const opened_file& opened, file_description& file,
                            std::string_view report_start) noexcept {
  file_decision decision = decide(file, report_start);
  if (decision.use == file_use::read_first_bytes) {
    std::array<char, 128> start{};
    if (report_start.size() > start.size()) {
      return {file_use::refuse, report_outcome::not_a_report};
    }
    const part_read read = read_first_bytes(
        name, opened, std::as_writable_bytes(std::span(start.data(), report_start.size())));
    file.start = start_of(read);
    file.start_bytes =
        std::string_view(start.data(), file.start == first_bytes::read ? read.got : 0);
    decision = decide(file, report_start);
    file.start_bytes = {};
  }
  return decision;
}

// Makes the stream with a buffer of its own, allocated here: the C library
// would allocate one only at the first write, when the file has already
// changed. Truncates last, so that a failure leaves the file as it was.
report_outcome make_report_stream(const char* name, const file_description& file,
                                  opened_file opened, bool truncate, report_file& report) {
  std::unique_ptr<char, buffer_freer> buffer(static_cast<char*>(std::malloc(stream_buffer_size)));
  if (!buffer) {
    return give_up(name, file, opened, report_outcome::out_of_memory);
  }
  const auto [stream, failure] = make_stream(opened);
  if (failure != file_failure::none) {
    return give_up(name, file, opened, outcome_of(failure));
  }
  if (std::setvbuf(stream, buffer.get(), _IOFBF, stream_buffer_size) != 0) {
    return give_up(name, file, opened, report_outcome::cannot_open, stream);
  }
  const file_failure emptied = truncate ? truncate_file(opened) : file_failure::none;
  if (emptied != file_failure::none) {
    return give_up(name, file, opened, outcome_of(emptied), stream);
  }
  report = {stream, std::move(buffer), opened, name};
  return report_outcome::opened;
}

// A picture's name refuses the file when something is there, or when every
// create met something there that the system does not show (under Wine, a
// dangling Unix link).
report_outcome open_named(const char* name, std::string_view report_start, report_file& report) {
  const bool picture = has_picture_extension(final_component(name));
  if (picture && is_there(name)) {
    return report_outcome::picture;
  }
  const open_attempt attempt = open_or_create(name);
  if (attempt.failure != file_failure::none) {
    return picture && attempt.failure == file_failure::exists ? report_outcome::picture
                                                              : outcome_of(attempt.failure);
  }
  file_description file = describe(attempt.file);
  file.created = attempt.file.created;
  const file_decision decision = decision_over(name, attempt.file, file, report_start);
  if (decision.use == file_use::refuse) {
    return give_up(name, file, attempt.file, decision.refusal);
  }
  return make_report_stream(name, file, attempt.file, decision.use == file_use::truncate, report);
}

}  // namespace

// The name's conversions allocate only before anything is opened.
report_outcome open_report_file(const char* name, std::string_view report_start,
                                report_file& report) {
  try {
    return open_named(name, report_start, report);
  } catch (const std::bad_alloc&) {
    return report_outcome::out_of_memory;
  }
}

// The removal comes before the stream's close, while the file is still
// held open and its identity cannot pass to another file.
bool close_report_file(report_file& report) {
  const bool flushed = std::fflush(report.stream) == 0 && std::ferror(report.stream) == 0;
  if (!flushed && report.file.created) {
    remove_if_still_ours(report.name, report.file, 0);
  }
  const bool closed = close_stream(report.stream);
  report.stream = nullptr;
  report.buffer.reset();
  return flushed && closed;
}

}  // namespace talvek
