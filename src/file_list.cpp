// The name-ordered file list and the listing written from it.
#include "talvek/file_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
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

// Writes the name as it may be shown at p, as many bytes at most; gives
// the end of what it wrote.
char* put_printable_name(char* p, std::string_view name) noexcept {
  std::size_t i = 0;
  while (i < name.size()) {
    const auto* plain_end = std::find_if_not(name.begin() + i, name.end(), plain_byte);
    p = std::copy(name.begin() + i, plain_end, p);
    i = static_cast<std::size_t>(plain_end - name.begin());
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
// at most, and the numbers' room with its slack.
constexpr std::size_t number_room = 48;
constexpr std::size_t line_room = 9 + number_room + 16;

// The screen pause: after the line that brings a screenful, wait for a key.
void screen_pause(run_state& rs) {
  const int taken = rs.line_count++;
  if (taken > pause_line_count) {
    rs.line_count = 0;
    wait_for_key(pause_prompt);
    put_text(output_stream(), "\n");
  }
}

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

// No link of the run state may point at a released node.
void forget_released(run_state& rs) noexcept {
  rs.curr_node = nullptr;
  rs.last_node = nullptr;
  rs.last_inserted = nullptr;
}

}  // namespace

node_ptr make_node(std::string_view name) {
  void* block = ::operator new(sizeof(file_node_t) + name.size());
  node_ptr node(::new (block) file_node_t{});
  node->filename_size = static_cast<std::uint32_t>(name.size());
  std::copy(name.begin(), name.end(), static_cast<char*>(block) + sizeof(file_node_t));
  return node;
}

void node_deleter::operator()(const file_node_t* node) const noexcept {
  node->~file_node_t();
  ::operator delete(const_cast<file_node_t*>(node));
}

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
  // Nine spaces, the name (as many bytes at most), two tabs, three numbers
  // of 16 bits with an x between them, two tabs, a number of 64 bits (20
  // digits and a sign at most), a space and a newline.
  const std::string_view name = node.filename();
  const std::size_t start = out.size();
  out.resize(start + name.size() + line_room);
  char* p = put(out.data() + start, "         ");
  p = put_printable_name(p, name);
  // Each number is written before limit, so that what follows it stays in
  // the string even where a number could not be written.
  char* const limit = p + number_room;
  p = put(p, "\t\t");
  p = std::to_chars(p, limit, node.Hres).ptr;
  *p++ = 'x';
  p = std::to_chars(p, limit, node.Vres).ptr;
  *p++ = 'x';
  p = std::to_chars(p, limit, node.Clrs).ptr;
  p = put(p, "\t\t");
  p = std::to_chars(p, limit, node.filesize).ptr;
  p = put(p, " \n");
  out.resize(static_cast<std::size_t>(p - out.data()));
}

int do_report(run_state& rs, std::FILE* out_fptr) {
  std::string line;
  rs.curr_node = rs.start_node;
  while (rs.curr_node != nullptr) {
    line.clear();
    append_listing_line(line, *rs.curr_node);
    if (rs.report == 1) {
      put_text(out_fptr, line);
      put_text(output_stream(), ".");
    } else {
      put_text(output_stream(), line);
      screen_pause(rs);
    }
    const node_ptr written(rs.curr_node);
    rs.curr_node = written->next;
    rs.start_node = rs.curr_node;
    if (rs.start_node != nullptr) {
      rs.start_node->prior = nullptr;
    }
  }
  forget_released(rs);
  return 0;
}

void release_list(run_state& rs) noexcept {
  while (rs.start_node != nullptr) {
    const node_ptr node(rs.start_node);
    rs.start_node = node->next;
  }
  forget_released(rs);
}

run_state::~run_state() { release_list(*this); }

}  // namespace talvek
