// Host layer, directory search: the directory is read once by the platform
// and its matches are given out pattern by pattern, in the listing's order.
#include <algorithm>
#include <utility>

#include "host_platform.h"
#include "talvek/host_dir.h"
#include "talvek/name_order.h"
#include "talvek/picture_patterns.h"

namespace talvek {

namespace {

// The kind whose pattern this is, or -1.
int kind_of_pattern(std::string_view pattern) noexcept {
  const auto* known = std::find(picture_patterns.begin(), picture_patterns.end(), pattern);
  return known == picture_patterns.end() ? -1 : static_cast<int>(known - picture_patterns.begin());
}

}  // namespace

int find_first(const char* pattern, ffblk_t& ffblk) {
  ffblk.matches = {};
  ffblk.position = 0;
  const int kind = kind_of_pattern(pattern);
  if (kind < 0) {
    return search_none;
  }
  if (!ffblk.directory_read) {
    ffblk.directory_read = true;
    ffblk.shares.assign(picture_patterns.size(), {});
    share_out(ffblk);
  }
  ffblk.matches = std::exchange(ffblk.shares.at(static_cast<std::size_t>(kind)), {});
  // In the order the list will have, so that each insertion is an append.
  std::sort(
      ffblk.matches.begin(), ffblk.matches.end(),
      [](const found_name& a, const found_name& b) { return listing_before(a.name, b.name); });
  return find_next(ffblk);
}

int find_next(ffblk_t& ffblk) {
  if (ffblk.position >= ffblk.matches.size()) {
    return search_none;
  }
  // Copied, not moved: the reads ahead of the scan look at the matches
  // until it ends.
  ffblk.ff_name = ffblk.matches[ffblk.position++].name;
  return search_found;
}

}  // namespace talvek
