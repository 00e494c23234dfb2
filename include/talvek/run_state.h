// Shared types of talvek: the list node, the picture header records, the
// directory-search record and the run state that the modules share.
#ifndef TALVEK_RUN_STATE_H
#define TALVEK_RUN_STATE_H

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace talvek {

// Results of the scan and of the header readers.
constexpr int done = 0;
constexpr int no_match = -1;     // do_list: the pattern matched no listed file
constexpr int cannot_open = -1;  // header reader: exists, but unreadable
constexpr int gone = -2;         // header reader: vanished before it was looked at

// Kinds of scan, held in run_state::filetype.
constexpr int gif_kind = 0;
constexpr int pcx_kind = 1;
constexpr int puz_kind = 2;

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

struct gif_header_t {
  std::array<char, 6> ID{};
  std::int16_t hres = 0;
  std::int16_t vres = 0;
  std::uint8_t pixel = 0;
};
constexpr std::size_t gif_header_size = 11;

struct triplet_t {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct pcx_header_t {
  std::int8_t manuf = 0;
  std::int8_t version = 0;
  std::int8_t encode = 0;
  std::int8_t bpp = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  std::int16_t x2 = 0;
  std::int16_t y2 = 0;
  std::int16_t hres = 0;
  std::int16_t vres = 0;
  std::array<triplet_t, 16> triple{};
  std::int8_t vmode = 0;
  std::int8_t nplanes = 0;
  std::int16_t bpl = 0;
  std::array<std::uint8_t, 60> unused{};
};
constexpr std::size_t pcx_header_size = 128;

struct puz_header_t {
  std::array<char, 3> ID{};
  std::int8_t bpp = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  std::int16_t x2 = 0;
  std::int16_t y2 = 0;
  std::int16_t hres = 0;
  std::int16_t vres = 0;
  std::array<std::uint8_t, 16> palette{};
  std::uint32_t fpos = 0;
  std::int8_t manuf = 0;
  std::int8_t version = 0;
  std::int8_t encode = 0;
  std::int8_t format = 0;
  std::array<char, 24> name{};
  std::int8_t vmode = 0;
  std::int8_t nplanes = 0;
  std::int16_t bpl = 0;
  std::array<char, 60> copyright{};
};
constexpr std::size_t puz_header_size = 128;

// The directory-search record. The directory is read once, at the first
// search for a picture pattern, and its matches are shared out there by
// pattern; each such search then takes its own share, the first time.
struct ffblk_t {
  bool directory_read = false;
  std::array<std::vector<std::string>, 3> shares;  // by picture pattern
  std::array<bool, 3> taken{};
  std::vector<std::string> matches;  // of the current search, in order
  std::size_t position = 0;
  std::string ff_name;
};

// Orders nodes by name for the list's search index (see file_list.h).
struct name_before {
  bool operator()(const file_node_t* a, const file_node_t* b) const noexcept;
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
  int line_count = 6;
  file_node_t* start_node = nullptr;
  file_node_t* last_node = nullptr;
  file_node_t* curr_node = nullptr;
  file_node_t* new_node = nullptr;
  // Search index over the linked nodes, so that insertion finds its place in
  // O(log n) instead of walking the list from its head.
  std::multiset<file_node_t*, name_before> index;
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
