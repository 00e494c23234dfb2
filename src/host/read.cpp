// Host layer, header files: the read of each found file's first bytes,
// decided the same on every system over what each system's primitives
// tell.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host_platform.h"
#include "talvek/host_read.h"

namespace talvek {

namespace {

// A file that cannot be opened is still listed, with its size if the name
// can be looked at, unless something else has taken its name (a directory,
// a socket, a device that cannot be opened).
header_read open_failed(const found_name& file, file_failure failure) noexcept {
  if (failure == file_failure::not_found) {
    return {read_outcome::gone};
  }
  if (failure == file_failure::out_of_memory) {
    return {read_outcome::out_of_memory};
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
  return outcome_of(failure, read_outcome::done, read_outcome::out_of_memory, read_outcome::failed);
}

// What the opened file is; for a regular file, its size and whether its
// start is to be read. An empty file is never read: kernel pseudo-files
// (/proc/kmsg) report a size of 0, and reading some of them consumes what
// they hold.
struct opened_look {
  header_read read;
  bool to_read = false;
};

opened_look look_at_opened(file_handle file) noexcept {
  const header_look look = look_at_open_file(file);
  switch (look.kind) {
    case header_file_kind::not_a_file:
      return {{read_outcome::gone}};
    case header_file_kind::unknown:
      return {{read_outcome::failed}};
    case header_file_kind::out_of_memory:
      return {{read_outcome::out_of_memory}};
    case header_file_kind::regular:
      break;
  }
  return {{read_outcome::done, look.size}, look.size != 0};
}

header_read read_open_file(file_handle file, std::span<unsigned char> buf) noexcept {
  opened_look look = look_at_opened(file);
  if (look.to_read) {
    look.read.outcome = outcome_of(read_prefix(file, std::as_writable_bytes(buf)).failure);
  }
  return look.read;
}

// A batch's read that gave less than the whole start, or none, is made
// again on the same file, from its start.
bool read_whole(const part_read& read, std::size_t len, std::int64_t size) noexcept {
  return read.failure == file_failure::none &&
         (read.got == len || static_cast<std::int64_t>(read.got) == size);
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

void read_file_starts(call_ring& ring, std::span<const found_name> files,
                      std::span<const std::span<unsigned char>> buffers,
                      std::span<header_read> results) {
  const std::size_t count = files.size();
  for (const found_name& file : files) {
    about_to_open(file.name);
  }
  std::array<read_handle, ring_batch> opened{};
  const std::span<read_handle> opens(opened.data(), count);
  const bool ring_opened = ring.open_all(files, opens);
  std::array<file_handle, ring_batch> to_read{};
  std::array<file_handle, ring_batch> to_close{};
  std::array<std::span<std::byte>, ring_batch> into{};
  std::size_t closing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!ring_opened || opens[i].failure == file_failure::would_block) {
      opens[i] = open_header_file(files[i]);
    }
    to_read[i] = no_file_handle;
    into[i] = std::as_writable_bytes(buffers[i]);
    if (opens[i].failure != file_failure::none) {
      results[i] = open_failed(files[i], opens[i].failure);
      continue;
    }
    to_close[closing++] = opens[i].handle;
    const opened_look look = look_at_opened(opens[i].handle);
    results[i] = look.read;
    if (look.to_read) {
      to_read[i] = opens[i].handle;
    }
  }
  std::array<part_read, ring_batch> reads{};
  const bool ring_read =
      ring.read_all(std::span(to_read.data(), count), std::span(into.data(), count),
                    std::span(reads.data(), count));
  for (std::size_t i = 0; i < count; ++i) {
    if (to_read[i] == no_file_handle) {
      continue;
    }
    if (!ring_read || !read_whole(reads[i], buffers[i].size(), results[i].filesize)) {
      std::fill(buffers[i].begin(), buffers[i].end(), 0);
      reads[i] = read_prefix(to_read[i], into[i]);
    }
    results[i].outcome = outcome_of(reads[i].failure);
  }
  if (!ring.close_all(std::span(to_close.data(), closing))) {
    for (std::size_t i = 0; i < closing; ++i) {
      close_file({to_close[i], false});
    }
  }
}

}  // namespace talvek
