// The list node and the run state that the modules share.
#ifndef TALVEK_RUN_STATE_H
#define TALVEK_RUN_STATE_H

#include <cstdint>
#include <string>

#include "talvek/host_dir.h"
#include "talvek/picture_headers.h"
#include "talvek/screen_pause.h"

namespace talvek {

// One listed file.
struct file_node_t {
  std::string filename;
  std::int64_t filesize = 0;
  std::uint16_t Hres = 0;
  std::uint16_t Vres = 0;
  std::uint16_t Clrs = 0;
  file_node_t* prior = nullptr;
  file_node_t* next = nullptr;
};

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
