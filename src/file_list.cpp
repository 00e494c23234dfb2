// The name-ordered file list and the listing written from it.
#include "talvek/file_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "talvek/host_key_wait.h"
#include "talvek/host_streams.h"
#include "talvek/host_text.h"
#include "talvek/screen_pause.h"

namespace talvek {

namespace {

// Shown as it is, whatever its neighbours: printable ASCII.
bool plain_byte(char c) noexcept { return c >= 0x20 && c < 0x7F; }

// Writes text at p; gives the end of what it wrote.
char* put(char* p, std::string_view text) noexcept {
  return std::copy(text.begin(), text.end(), p);
}

// How many bytes a name starts with that are shown as they are: eight at a
// time while they are all printable, each word's bytes told apart at once
// (no sum carries from one byte into the next).
std::size_t plain_prefix(std::string_view name) noexcept {
  constexpr std::uint64_t each_byte = 0x0101010101010101U;
  constexpr std::uint64_t high_bits = each_byte * 0x80U;
  std::size_t i = 0;
  for (; name.size() - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, sizeof word);
    const std::uint64_t low7 = word & (each_byte * 0x7FU);
    const std::uint64_t from_space = low7 + each_byte * (0x80U - 0x20U);
    const std::uint64_t from_delete = low7 + each_byte * (0x80U - 0x7FU);
    if ((from_space & ~from_delete & ~word & high_bits) != high_bits) {
      break;
    }
  }
  while (i < name.size() && plain_byte(name[i])) {
    ++i;
  }
  return i;
}

// Writes the name as it may be shown at p, as many bytes at most; gives
// the end of what it wrote.
char* put_printable_name(char* p, std::string_view name) noexcept {
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t plain_end = i + plain_prefix(name.substr(i));
    p = put(p, name.substr(i, plain_end - i));
    i = plain_end;
    if (i == name.size()) {
      break;
    }
    const utf8_character c = decode_utf8(name, i);
    const bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point < 0xA0);
    if (control || c.code_point == no_character) {
      *p++ = '?';
    } else {
      p = put(p, name.substr(i, c.length));
    }
    i += c.length;
  }
  return p;
}

// The listing line but for its name: 9 + 2 + 3 * 5 + 2 + 2 + 21 + 2 bytes
// at most.
constexpr std::size_t line_room = 9 + 2 + (3 * 5) + 2 + 2 + 21 + 2;

// The two digits of each number below 100.
constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs.at(2 * i) = static_cast<char>('0' + i / 10);
    pairs.at((2 * i) + 1) = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes value in decimal at p, 20 bytes at most; gives the end. Two
// digits at a time, from the last.
char* put_decimal(char* p, std::uint64_t value) noexcept {
  std::size_t digits = 1;
  for (std::uint64_t power = 10; digits < 20 && value >= power; power *= 10U) {
    ++digits;
  }
  char* const end = p + digits;
  char* at = end;
  for (; value >= 100U; value /= 100U) {
    at -= 2;
    std::memcpy(at, &digit_pairs[2 * static_cast<std::size_t>(value % 100U)], 2);
  }
  if (value >= 10U) {
    std::memcpy(at - 2, &digit_pairs[2 * static_cast<std::size_t>(value)], 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// Writes value in decimal at p, a sign and 20 bytes at most; gives the end.
char* put_decimal(char* p, std::int64_t value) noexcept {
  if (value < 0) {
    *p++ = '-';
    return put_decimal(p, ~static_cast<std::uint64_t>(value) + 1U);
  }
  return put_decimal(p, static_cast<std::uint64_t>(value));
}

// Writes the node's listing line at p, its name's size and line_room
// bytes at most: nine spaces, the name, two tabs, three numbers of 16 bits
// with an x between them, two tabs, a number of 64 bits (20 digits and a
// sign at most), a space and a newline. Gives the line's end.
char* put_listing_line(char* p, const file_node_t& node) noexcept {
  p = put(p, "         ");
  p = put_printable_name(p, node.filename());
  p = put(p, "\t\t");
  p = put_decimal(p, std::uint64_t{node.Hres});
  *p++ = 'x';
  p = put_decimal(p, std::uint64_t{node.Vres});
  *p++ = 'x';
  p = put_decimal(p, std::uint64_t{node.Clrs});
  p = put(p, "\t\t");
  p = put_decimal(p, node.filesize);
  return put(p, " \n");
}

// The listing's lines are gathered here, the longest name's line fitting.
std::array<char, UINT16_MAX + line_room> listing_buffer{};

// The screen pause: after the line that brings a screenful, wait for a key.
bool pause_due(run_state& rs) noexcept {
  const int taken = rs.line_count++;
  if (taken > pause_line_count) {
    rs.line_count = 0;
    return true;
  }
  return false;
}

void screen_pause() {
  wait_for_key(pause_prompt);
  put_text(output_stream(), "\n");
}

// The listing's lines gathered into one buffer and written in few large
// writes, with a progress dot on standard output for each line of a
// report. The writer allocates nothing: its buffer is the program's own.
class listing_writer {
 public:
  listing_writer(std::FILE* out, bool dots) : out_(out), dots_(dots) {}
  ~listing_writer() = default;
  listing_writer(const listing_writer&) = delete;
  listing_writer& operator=(const listing_writer&) = delete;
  listing_writer(listing_writer&&) = delete;
  listing_writer& operator=(listing_writer&&) = delete;

  void add(const file_node_t& node) {
    if (listing_buffer.size() - used_ < node.filename().size() + line_room) {
      flush();
    }
    char* const start = listing_buffer.data();
    used_ = static_cast<std::size_t>(put_listing_line(start + used_, node) - start);
    ++lines_;
  }

  // Writes what was gathered.
  void flush() {
    if (used_ > 0) {
      put_text(out_, std::string_view(listing_buffer.data(), used_));
    }
    used_ = 0;
    for (; dots_ && lines_ > 0; lines_ -= std::min(lines_, progress_dots.size())) {
      put_text(output_stream(), progress_dots.substr(0, std::min(lines_, progress_dots.size())));
    }
    lines_ = 0;
  }

 private:
  static constexpr std::string_view progress_dots =
      "................................................................"
      "................................................................";
  std::FILE* out_;
  bool dots_;
  std::size_t used_ = 0;
  std::size_t lines_ = 0;
};

// Links new_node after the node `after`, whose name is not greater than
// its name, and after every node behind that which is not greater either.
void link_after(run_state& rs, file_node_t* after, file_node_t* new_node) noexcept {
  for (rs.curr_node = after->next; rs.curr_node != nullptr; rs.curr_node = rs.curr_node->next) {
    if (name_compare(rs.curr_node->filename(), new_node->filename()) > 0) {
      new_node->next = rs.curr_node;
      new_node->prior = rs.curr_node->prior;
      new_node->prior->next = new_node;
      rs.curr_node->prior = new_node;
      return;
    }
  }
  rs.curr_node = rs.last_node;
  rs.last_node->next = new_node;
  new_node->prior = rs.last_node;
  rs.last_node = new_node;
}

// The walk starts after the node linked last when new_node's name is not
// smaller than its name: every node before that one is not greater than
// it, so the walk finds the same place as from the head.
void link_node(run_state& rs, file_node_t* new_node) noexcept {
  rs.curr_node = rs.start_node;
  if (rs.start_node == nullptr) {
    rs.start_node = new_node;
    rs.last_node = new_node;
    return;
  }
  if (rs.last_inserted != nullptr &&
      name_compare(new_node->filename(), rs.last_inserted->filename()) >= 0) {
    link_after(rs, rs.last_inserted, new_node);
    return;
  }
  if (name_compare(new_node->filename(), rs.start_node->filename()) < 0) {
    rs.start_node->prior = new_node;
    new_node->next = rs.start_node;
    rs.start_node = new_node;
    return;
  }
  link_after(rs, rs.start_node, new_node);
}

}  // namespace

// One allocation of the pool: its header, then nodes, each with its name
// and rounded up to the nodes' alignment.
// Aligned as a node, so that the nodes after it are: a 32-bit build's
// header of three words would not be.
struct alignas(file_node_t) node_pool::block {
  block* previous;
  std::size_t size;  // bytes after the header
  std::size_t used;
};

namespace {

constexpr std::size_t node_alignment = alignof(file_node_t);
// From small blocks to large ones: a directory of a few pictures takes
// little memory, a large one few allocations, each below the size from
// which the C library maps memory of its own for it.
constexpr std::size_t first_block_size = 1024;
constexpr std::size_t largest_block_size = (std::size_t{1} << 16U) - 64;

constexpr std::size_t node_bytes(std::size_t name_size) noexcept {
  const std::size_t bytes = sizeof(file_node_t) + name_size;
  return (bytes + node_alignment - 1) / node_alignment * node_alignment;
}

}  // namespace

node_pool::block& node_pool::room_for(std::size_t bytes) {
  if (last_ != nullptr && last_->size - last_->used >= bytes) {
    return *last_;
  }
  const std::size_t grown =
      last_ == nullptr ? first_block_size : std::min(largest_block_size, 2 * last_->size);
  const std::size_t size = std::max(grown, bytes);
  void* memory = ::operator new(sizeof(block) + size);
  auto* const added = new (memory) block();
  added->previous = last_;
  added->size = size;
  last_ = added;
  return *added;
}

file_node_t* node_pool::make(std::string_view name) {
  static_assert(sizeof(block) % node_alignment == 0);
  const std::string_view kept = name.substr(0, UINT16_MAX);
  const std::size_t bytes = node_bytes(kept.size());
  block& into = room_for(bytes);
  char* const at = reinterpret_cast<char*>(&into + 1) + into.used;
  into.used += bytes;
  auto* node = new (at) file_node_t();
  node->filename_size = static_cast<std::uint16_t>(kept.size());
  std::copy(kept.begin(), kept.end(), at + sizeof(file_node_t));
  made_last_ = node;
  return node;
}

void node_pool::give_back(const file_node_t* node) noexcept {
  if (node != nullptr && node == made_last_) {
    last_->used -= node_bytes(node->filename_size);
    made_last_ = nullptr;
  }
}

void node_pool::release_all() noexcept {
  while (last_ != nullptr) {
    block* const previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
  made_last_ = nullptr;
}

file_node_t* make_node(run_state& rs, std::string_view name) { return rs.nodes.make(name); }

int insert_node(run_state& rs, file_node_t* new_node) {
  link_node(rs, new_node);
  rs.last_inserted = new_node;
  return 0;
}

int insert_node_in_order(run_state& rs, file_node_t* new_node) {
  if (rs.last_inserted == nullptr) {
    return insert_node(rs, new_node);
  }
  link_after(rs, rs.last_inserted, new_node);
  rs.last_inserted = new_node;
  return 0;
}

void append_printable_name(std::string& out, std::string_view name) {
  const std::size_t start = out.size();
  out.resize(start + name.size());
  out.resize(static_cast<std::size_t>(put_printable_name(out.data() + start, name) - out.data()));
}

void append_listing_line(std::string& out, const file_node_t& node) {
  const std::size_t start = out.size();
  out.resize(start + node.filename().size() + line_room);
  out.resize(static_cast<std::size_t>(put_listing_line(out.data() + start, node) - out.data()));
}

int do_report(run_state& rs, std::FILE* out_fptr) {
  listing_writer writer(rs.report == 1 ? out_fptr : output_stream(), rs.report == 1);
  for (rs.curr_node = rs.start_node; rs.curr_node != nullptr; rs.curr_node = rs.curr_node->next) {
    writer.add(*rs.curr_node);
    if (rs.report != 1 && pause_due(rs)) {
      writer.flush();
      screen_pause();
    }
  }
  writer.flush();
  release_list(rs);
  return 0;
}

// No link of the run state may point at a released node.
void release_list(run_state& rs) noexcept {
  rs.start_node = nullptr;
  rs.curr_node = nullptr;
  rs.last_node = nullptr;
  rs.last_inserted = nullptr;
  rs.nodes.release_all();
}

}  // namespace talvek
