// The picture kinds: the one table of what the scan and the search know of
// each kind, in the order of the scans.
#ifndef TALVEK_PICTURE_KINDS_H
#define TALVEK_PICTURE_KINDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "talvek/picture_headers.h"
#include "talvek/picture_patterns.h"
#include "talvek/run_state.h"

namespace talvek {

// Kinds of scan, held in run_state::filetype; each indexes picture_kinds.
constexpr int gif_kind = 0;
constexpr int pcx_kind = 1;
constexpr int puz_kind = 2;

// A kind's header reader: overwrites the kind's record in the run state with
// a file's first bytes (zeros where there are none) and gives the node the
// values that the listing shows.
using header_reader = void (*)(run_state& rs, std::span<const std::uint8_t> header,
                               file_node_t& node);

void get_gif_header(run_state& rs, std::span<const std::uint8_t> header, file_node_t& node);
void get_pcx_header(run_state& rs, std::span<const std::uint8_t> header, file_node_t& node);
void get_puz_header(run_state& rs, std::span<const std::uint8_t> header, file_node_t& node);

struct picture_kind_t {
  const char* pattern;
  std::size_t header_size;
  header_reader reader;
  int run_state::*files;  // the count of listed files of the kind
};

inline constexpr auto picture_kinds = std::to_array<picture_kind_t>({
    {picture_patterns[gif_kind].data(), gif_header_size, get_gif_header, &run_state::gif_files},
    {picture_patterns[pcx_kind].data(), pcx_header_size, get_pcx_header, &run_state::pcx_files},
    {picture_patterns[puz_kind].data(), puz_header_size, get_puz_header, &run_state::puz_files},
});
constexpr int kind_count = static_cast<int>(picture_kinds.size());

static_assert(picture_kinds.size() == picture_patterns.size());
static_assert(picture_kinds[gif_kind].header_size == gif_header_size);
static_assert(picture_kinds[pcx_kind].header_size == pcx_header_size);
static_assert(picture_kinds[puz_kind].header_size == puz_header_size);

inline const picture_kind_t& kind_of(int filetype) {
  return picture_kinds.at(static_cast<std::size_t>(filetype));
}

}  // namespace talvek

#endif
