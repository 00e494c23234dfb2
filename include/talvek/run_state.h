// The list node and the run state that the modules share.
#ifndef TALVEK_RUN_STATE_H
#define TALVEK_RUN_STATE_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "talvek/host_dir.h"
#include "talvek/picture_headers.h"
#include "talvek/screen_pause.h"

namespace talvek {

// One listed file. Its name is held in the node's own heap block, right
// after the node (see make_node), so that a node is one allocation.
struct file_node_t {
  std::int64_t filesize = 0;
  std::uint32_t filename_size = 0;
  std::uint16_t Hres = 0;
  std::uint16_t Vres = 0;
  std::uint16_t Clrs = 0;
  file_node_t* prior = nullptr;
  file_node_t* next = nullptr;

  [[nodiscard]] std::string_view filename() const noexcept {
    return {reinterpret_cast<const char*>(this + 1), filename_size};
  }
};

struct node_deleter {
  void operator()(const file_node_t* node) const noexcept;
};
using node_ptr = std::unique_ptr<file_node_t, node_deleter>;

// A node named name, everything else zero and its links none, in one heap
// block with its name. Throws std::bad_alloc.
node_ptr make_node(std::string_view name);

// Everything that lives for one run. The list owns its nodes: whatever is
// still linked when the run state ends (an out-of-memory end) is released.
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

  run_state() = default;
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;
  run_state(run_state&&) = delete;
  run_state& operator=(run_state&&) = delete;
  ~run_state();
};

}  // namespace talvek

#endif
