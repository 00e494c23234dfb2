// The list node and the run state that the modules share.
#ifndef TALVEK_RUN_STATE_H
#define TALVEK_RUN_STATE_H

#include <cstdint>
#include <string_view>

#include "talvek/host_dir.h"
#include "talvek/picture_headers.h"
#include "talvek/screen_pause.h"

namespace talvek {

// One listed file. Its name is held right after the node, in the same
// block of the node pool (see make_node).
struct file_node_t {
  file_node_t* prior = nullptr;
  file_node_t* next = nullptr;
  std::int64_t filesize = 0;
  std::uint16_t Hres = 0;
  std::uint16_t Vres = 0;
  std::uint16_t Clrs = 0;
  // No system names a file in more bytes: 255 UTF-16 units are at most
  // 765 bytes of UTF-8.
  std::uint16_t filename_size = 0;

  [[nodiscard]] std::string_view filename() const noexcept {
    return {reinterpret_cast<const char*>(this + 1), filename_size};
  }
};

// The memory of the list's nodes: many nodes to an allocation, each node
// followed by its name, all released at once when the list is emptied. A
// listing walks the nodes in name order, not in the order they were made,
// so no node's memory could be given back before the walk's end anyway.
class node_pool {
 public:
  node_pool() = default;
  node_pool(const node_pool&) = delete;
  node_pool& operator=(const node_pool&) = delete;
  node_pool(node_pool&&) = delete;
  node_pool& operator=(node_pool&&) = delete;
  ~node_pool() { release_all(); }

  // A node named name (the first 65535 bytes), zero and unlinked. Throws
  // std::bad_alloc.
  file_node_t* make(std::string_view name);
  // Gives back the node made last, never linked.
  void give_back(const file_node_t* node) noexcept;
  void release_all() noexcept;

 private:
  struct block;
  // The last block, or a new one where it has not that many bytes left.
  block& room_for(std::size_t bytes);
  block* last_ = nullptr;
  const file_node_t* made_last_ = nullptr;
};

// Everything that lives for one run. The list owns its nodes, in its node
// pool: whatever is still there when the run state ends (an out-of-memory
// end) is released.
struct run_state {
  int report = 0;
  int filetype = 0;
  int no_files = 0;
  int gif_files = 0;
  int pcx_files = 0;
  int puz_files = 0;
  // Listed files whose header could not be read.
  int unreadable_files = 0;
  int line_count = start_line_count;
  file_node_t* start_node = nullptr;
  file_node_t* last_node = nullptr;
  file_node_t* curr_node = nullptr;
  file_node_t* new_node = nullptr;
  // The node linked last, where the next insertion's walk may start: the
  // matches of a scan come in order, so each insertion is then one step.
  file_node_t* last_inserted = nullptr;
  gif_header_t temp_gif{};
  pcx_header_t temp_pcx{};
  puz_header_t temp_puz{};
  ffblk_t ffblk;
  node_pool nodes;

  run_state() = default;
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;
  run_state(run_state&&) = delete;
  run_state& operator=(run_state&&) = delete;
  ~run_state() = default;
};

// A node of rs's list named name, everything else zero and its links none;
// it lasts until the list is emptied. Throws std::bad_alloc.
file_node_t* make_node(run_state& rs, std::string_view name);

}  // namespace talvek

#endif
