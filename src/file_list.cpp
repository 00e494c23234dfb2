// The name-ordered file list and the listing written from it.
#include "talvek/file_list.h"

#include <charconv>
#include <cstdint>
#include <iterator>

#include "talvek/host_key_wait.h"
#include "talvek/host_streams.h"
#include "talvek/host_text.h"
#include "talvek/screen_pause.h"

namespace talvek {

namespace {

template <typename Number>
void append_number(std::string& out, Number value) {
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(std::begin(digits), result.ptr);
}

// The screen pause: after the line that brings a screenful, wait for a key.
void screen_pause(run_state& rs) {
  const int taken = rs.line_count++;
  if (taken > pause_line_count) {
    rs.line_count = 0;
    wait_for_key(pause_prompt);
    put_text(stdout, "\n");
  }
}

// The node from which the walk for new_node may start: the one linked
// last when new_node's name is not smaller than its name, else the head.
// Every node before the one linked last is not greater than it, so the
// walk finds the same place from either.
file_node_t* walk_start(const run_state& rs, const file_node_t& new_node) noexcept {
  if (rs.last_inserted != nullptr &&
      name_compare(new_node.filename, rs.last_inserted->filename) >= 0) {
    return rs.last_inserted;
  }
  return rs.start_node;
}

// The walk of the list insertion, from the head or from the node linked
// last.
void link_node(run_state& rs, file_node_t* new_node) noexcept {
  rs.curr_node = rs.start_node;
  if (rs.start_node == nullptr) {
    rs.start_node = new_node;
    rs.last_node = new_node;
    return;
  }
  rs.curr_node = walk_start(rs, *new_node);
  if (rs.curr_node == rs.start_node &&
      name_compare(new_node->filename, rs.start_node->filename) < 0) {
    rs.start_node->prior = new_node;
    new_node->next = rs.start_node;
    rs.start_node = new_node;
    return;
  }
  for (; rs.curr_node != nullptr; rs.curr_node = rs.curr_node->next) {
    if (name_compare(rs.curr_node->filename, new_node->filename) > 0) {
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

// No link of the run state may point at a released node.
void forget_released(run_state& rs) noexcept {
  rs.curr_node = nullptr;
  rs.last_node = nullptr;
  rs.last_inserted = nullptr;
}

}  // namespace

int insert_node(run_state& rs, file_node_t* new_node) {
  link_node(rs, new_node);
  rs.last_inserted = new_node;
  return 0;
}

void append_printable_name(std::string& out, std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const utf8_character c = decode_utf8(name, i);
    const bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point < 0xA0);
    if (control || c.code_point == no_character) {
      out += '?';
    } else {
      out.append(name.substr(i, c.length));
    }
    i += c.length;
  }
}

void append_listing_line(std::string& out, const file_node_t& node) {
  out.append("         ");
  append_printable_name(out, node.filename);
  out.append("\t\t");
  append_number(out, node.Hres);
  out += 'x';
  append_number(out, node.Vres);
  out += 'x';
  append_number(out, node.Clrs);
  out.append("\t\t");
  append_number(out, node.filesize);
  out.append(" \n");
}

int do_report(run_state& rs, std::FILE* out_fptr) {
  std::string line;
  rs.curr_node = rs.start_node;
  while (rs.curr_node != nullptr) {
    line.clear();
    append_listing_line(line, *rs.curr_node);
    if (rs.report == 1) {
      put_text(out_fptr, line);
      put_text(stdout, ".");
    } else {
      put_text(stdout, line);
      screen_pause(rs);
    }
    const file_node_t* written = rs.curr_node;
    rs.curr_node = written->next;
    rs.start_node = rs.curr_node;
    if (rs.start_node != nullptr) {
      rs.start_node->prior = nullptr;
    }
    delete written;
  }
  forget_released(rs);
  return 0;
}

void release_list(run_state& rs) noexcept {
  while (rs.start_node != nullptr) {
    const file_node_t* node = rs.start_node;
    rs.start_node = node->next;
    delete node;
  }
  forget_released(rs);
}

run_state::~run_state() { release_list(*this); }

}  // namespace talvek
