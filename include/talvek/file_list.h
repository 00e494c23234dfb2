// The name-ordered file list and the listing written from it.
#ifndef TALVEK_FILE_LIST_H
#define TALVEK_FILE_LIST_H

#include <cstdio>
#include <string>
#include <string_view>

#include "talvek/name_order.h"
#include "talvek/run_state.h"

namespace talvek {

// Links a filled node (links none) into the list after every node whose
// name is equal to or smaller than its name; the list owns it from then on.
// The walk starts after the node linked last when that is not past the new
// name's place, so names that come in order cost one comparison each.
int insert_node(run_state& rs, file_node_t* new_node);

// As insert_node, for a node whose name is known not to be smaller than
// that of the node linked last since the list was last emptied: no name is
// compared but those of the nodes after that one.
int insert_node_in_order(run_state& rs, file_node_t* new_node);

// Appends the name as it may be shown: valid UTF-8 as it stands, each
// control character (C0, DEL, C1) and each byte of an invalid sequence as '?'.
void append_printable_name(std::string& out, std::string_view name);

// Appends the node's listing line, newline included.
void append_listing_line(std::string& out, const file_node_t& node);

// Writes one line per node, to the report file (with a progress dot on
// standard output) or to the screen (with the pause after each screenful),
// and empties the list.
int do_report(run_state& rs, std::FILE* out_fptr);

// Releases every node still in the list and leaves it empty.
void release_list(run_state& rs) noexcept;

}  // namespace talvek

#endif
