// The scan of one picture kind: each regular file that matches the pattern
// becomes one node of the name-ordered list.
#include "talvek/picture_scan.h"

#include <memory>

#include "talvek/file_list.h"
#include "talvek/host.h"
#include "talvek/picture_headers.h"

namespace talvek {

namespace {

// Fills the node's size and header values from its file, by the kind of
// the scan. False when the file is gone.
bool read_node_header(run_state& rs, file_node_t& node) {
  int result = gone;
  switch (rs.filetype) {
    case gif_kind:
      result = get_gif_header(rs.temp_gif, node.filename, node.filesize);
      node.Vres = static_cast<std::uint16_t>(rs.temp_gif.vres);
      node.Hres = static_cast<std::uint16_t>(rs.temp_gif.hres);
      node.Clrs = gif_colours(rs.temp_gif);
      break;
    case pcx_kind:
      result = get_pcx_header(rs.temp_pcx, node.filename, node.filesize);
      node.Vres = static_cast<std::uint16_t>(rs.temp_pcx.vres);
      node.Hres = static_cast<std::uint16_t>(rs.temp_pcx.hres);
      node.Clrs = plane_colours(rs.temp_pcx.bpp, rs.temp_pcx.nplanes);
      break;
    default:
      result = get_puz_header(rs.temp_puz, node.filename, node.filesize);
      node.Vres = static_cast<std::uint16_t>(rs.temp_puz.vres);
      node.Hres = static_cast<std::uint16_t>(rs.temp_puz.hres);
      node.Clrs = plane_colours(rs.temp_puz.bpp, rs.temp_puz.nplanes);
      break;
  }
  return result != gone;
}

int& files_of_kind(run_state& rs) {
  switch (rs.filetype) {
    case gif_kind:
      return rs.gif_files;
    case pcx_kind:
      return rs.pcx_files;
    default:
      return rs.puz_files;
  }
}

// Builds the node of the current match and hands it to the list.
bool list_match(run_state& rs) {
  auto node = std::make_unique<file_node_t>();
  rs.new_node = node.get();
  node->filename = rs.ffblk.ff_name;
  if (!read_node_header(rs, *node)) {
    return false;
  }
  insert_node(rs, node.get());
  static_cast<void>(node.release());  // the list owns it now
  ++files_of_kind(rs);
  return true;
}

}  // namespace

std::int16_t expo(std::int16_t e, std::int16_t x) {
  std::int16_t results = 1;
  for (std::int16_t i = 0; i < x; ++i) {
    results = static_cast<std::int16_t>(results * e);
  }
  return results;
}

std::uint16_t gif_colours(const gif_header_t& h) {
  return static_cast<std::uint16_t>(expo(2, static_cast<std::int16_t>((h.pixel & 7U) + 1U)));
}

std::uint16_t plane_colours(std::int8_t bpp, std::int8_t nplanes) {
  return static_cast<std::uint16_t>(expo(2, static_cast<std::int16_t>(bpp * nplanes)));
}

int do_list(run_state& rs, const char* path) {
  int listed = 0;
  for (int found = find_first(path, rs.ffblk); found == 0; found = find_next(rs.ffblk)) {
    if (list_match(rs)) {
      ++listed;
    }
  }
  if (listed == 0) {
    ++rs.no_files;
    return no_match;
  }
  return done;
}

}  // namespace talvek
