// Host layer, header files: the read of each found file's first bytes,
// decided the same on every system over what each system's primitives
// tell.
#include <cstddef>
#include <span>

#include "host_platform.h"
#include "talvek/host_read.h"

namespace talvek {

namespace {

// A file that cannot be opened is still listed, with its size if the name
// can be looked at, unless something else has taken its name (a directory,
// a socket, a device that cannot be opened).
header_read open_failed(const found_name& file, file_failure failure) noexcept {
  switch (failure) {
    case file_failure::not_found:
      return {read_outcome::gone};
    case file_failure::out_of_memory:
      return {read_outcome::out_of_memory};
    case file_failure::none:
    case file_failure::exists:
    case file_failure::no_descriptor:
    case file_failure::other:
      break;
  }
  header_read result{failure == file_failure::no_descriptor ? read_outcome::no_descriptor
                                                            : read_outcome::failed};
  const header_look look = look_at_name(file);
  switch (look.kind) {
    case header_file_kind::not_a_file:
      return {read_outcome::gone};
    case header_file_kind::regular:
      result.filesize = look.size;
      break;
    case header_file_kind::unknown:
    case header_file_kind::out_of_memory:
      break;
  }
  return result;
}

read_outcome outcome_of(file_failure failure) noexcept {
  switch (failure) {
    case file_failure::none:
      return read_outcome::done;
    case file_failure::out_of_memory:
      return read_outcome::out_of_memory;
    case file_failure::not_found:
    case file_failure::exists:
    case file_failure::no_descriptor:
    case file_failure::other:
      break;
  }
  return read_outcome::failed;
}

// An empty file is never read: kernel pseudo-files (/proc/kmsg) report a
// size of 0, and reading some of them consumes what they hold.
header_read read_open_file(file_handle file, std::span<unsigned char> buf) noexcept {
  const header_look look = look_at_open_file(file);
  switch (look.kind) {
    case header_file_kind::not_a_file:
      return {read_outcome::gone};
    case header_file_kind::unknown:
      return {read_outcome::failed};
    case header_file_kind::out_of_memory:
      return {read_outcome::out_of_memory};
    case header_file_kind::regular:
      break;
  }
  if (look.size == 0) {
    return {read_outcome::done, 0};
  }
  return {outcome_of(read_prefix(file, std::as_writable_bytes(buf)).failure), look.size};
}

}  // namespace

part_read read_prefix(file_handle file, std::span<std::byte> out) noexcept {
  part_read prefix;
  while (prefix.got < out.size()) {
    const part_read part =
        read_at(file, static_cast<std::int64_t>(prefix.got), out.subspan(prefix.got));
    if (part.failure != file_failure::none) {
      prefix.failure = part.failure;
      break;
    }
    if (part.got == 0) {
      break;
    }
    prefix.got += part.got;
  }
  return prefix;
}

header_read read_file_start(const found_name& file, std::span<unsigned char> buf) {
  about_to_open(file.name);
  const read_handle opened = open_header_file(file);
  if (opened.failure != file_failure::none) {
    return open_failed(file, opened.failure);
  }
  const header_read read = read_open_file(opened.handle, buf);
  close_file({opened.handle, false});
  return read;
}

}  // namespace talvek
