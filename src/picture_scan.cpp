// The scan of one picture kind: each regular file that matches the pattern
// becomes one node of the name-ordered list.
#include "talvek/picture_scan.h"

#include <array>

#include "talvek/file_list.h"
#include "talvek/host_dir.h"
#include "talvek/host_errors.h"
#include "talvek/host_read.h"
#include "talvek/host_read_ahead.h"
#include "talvek/picture_kinds.h"

namespace talvek {

static_assert(max_header_size <= read_ahead_bytes);

namespace {

template <typename Header>
void take_plane_values(const Header& h, file_node_t& node) {
  node.Vres = static_cast<std::uint16_t>(h.vres);
  node.Hres = static_cast<std::uint16_t>(h.hres);
  node.Clrs = plane_colours(h.bpp, h.nplanes);
}

// Fills the node's size and header values from its file, by the kind of
// the scan: what could be read, zeros for the rest. False when the file is
// gone.
bool read_node_header(run_state& rs, header_reads& reads, file_node_t& node) {
  const picture_kind_t& kind = kind_of(rs.filetype);
  std::array<std::uint8_t, max_header_size> header{};
  const header_read read = reads.take(std::span(header.data(), kind.header_size));
  node.filesize = read.filesize;
  switch (read.outcome) {
    case read_outcome::gone:
      return false;
    case read_outcome::out_of_memory:
      throw_out_of_memory();
    case read_outcome::failed:
    case read_outcome::no_descriptor:
      ++rs.unreadable_files;
      break;
    case read_outcome::done:
      break;
  }
  kind.reader(rs, std::span<const std::uint8_t>(header.data(), kind.header_size), node);
  return true;
}

// Clears new_node however the node's construction ends: linked, given
// back for a file gone, or left to the pool by the out-of-memory end.
class node_under_construction {
 public:
  explicit node_under_construction(run_state& rs)
      : rs_(rs), node_(make_node(rs, rs.ffblk.ff_name)) {
    rs_.new_node = node_;
  }
  ~node_under_construction() {
    if (node_ != nullptr) {
      rs_.nodes.give_back(node_);
    }
    rs_.new_node = nullptr;
  }
  node_under_construction(const node_under_construction&) = delete;
  node_under_construction& operator=(const node_under_construction&) = delete;
  node_under_construction(node_under_construction&&) = delete;
  node_under_construction& operator=(node_under_construction&&) = delete;

  file_node_t& node() { return *node_; }
  // The list owns the node from here on. in_order: its name is not
  // smaller than that of the node linked last.
  void link(bool in_order) {
    if (in_order) {
      insert_node_in_order(rs_, node_);
    } else {
      insert_node(rs_, node_);
    }
    node_ = nullptr;
  }

 private:
  run_state& rs_;
  file_node_t* node_;
};

// Builds the node of the current match, whose read is the next of reads,
// and hands it to the list; after_listed: a match of this search was
// linked before it, and so, as matches come in order, not after it.
bool list_match(run_state& rs, header_reads& reads, bool after_listed) {
  node_under_construction building(rs);
  if (!read_node_header(rs, reads, building.node())) {
    return false;
  }
  building.link(after_listed);
  ++(rs.*kind_of(rs.filetype).files);
  return true;
}

}  // namespace

void get_gif_header(run_state& rs, std::span<const std::uint8_t> header, file_node_t& node) {
  rs.temp_gif = gif_header_from(header);
  node.Vres = static_cast<std::uint16_t>(rs.temp_gif.vres);
  node.Hres = static_cast<std::uint16_t>(rs.temp_gif.hres);
  node.Clrs = gif_colours(rs.temp_gif);
}

void get_pcx_header(run_state& rs, std::span<const std::uint8_t> header, file_node_t& node) {
  rs.temp_pcx = pcx_header_from(header);
  take_plane_values(rs.temp_pcx, node);
}

void get_puz_header(run_state& rs, std::span<const std::uint8_t> header, file_node_t& node) {
  rs.temp_puz = puz_header_from(header);
  take_plane_values(rs.temp_puz, node);
}

// By squaring: the product of x factors e modulo 65536 is the same in
// whatever grouping, and so the same as multiplying them one by one, in
// a step per bit of x, not per unit (a header's exponent can be 16129).
std::int16_t expo(std::int16_t e, std::int16_t x) {
  constexpr std::uint32_t mask = 0xFFFFU;
  std::uint32_t results = 1;
  std::uint32_t base = static_cast<std::uint16_t>(e);
  for (int rest = x; rest > 0; rest >>= 1U) {
    if ((static_cast<unsigned>(rest) & 1U) != 0) {
      results = (results * base) & mask;
    }
    base = (base * base) & mask;
  }
  return static_cast<std::int16_t>(results);
}

std::uint16_t gif_colours(const gif_header_t& h) {
  return static_cast<std::uint16_t>(expo(2, static_cast<std::int16_t>((h.pixel & 7U) + 1U)));
}

std::uint16_t plane_colours(std::int8_t bpp, std::int8_t nplanes) {
  return static_cast<std::uint16_t>(expo(2, static_cast<std::int16_t>(bpp * nplanes)));
}

int do_list(run_state& rs, const char* path) {
  int listed = 0;
  search_result found = find_first(path, rs.ffblk);
  // The reads of this pattern's matches only, ended before the next
  // pattern's scan: a report file named like a picture is read when its
  // own scan comes.
  header_reads reads(rs.ffblk, kind_of(rs.filetype).header_size);
  for (; found == search_result::found; found = find_next(rs.ffblk)) {
    if (list_match(rs, reads, listed > 0)) {
      ++listed;
    }
  }
  if (listed == 0) {
    ++rs.no_files;
    return scan_no_match;
  }
  return scan_done;
}

}  // namespace talvek
