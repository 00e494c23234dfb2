// Host layer, directory search: the directory is read once by the platform
// and its matches are given out pattern by pattern, in the listing's order.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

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

// Sorts the matches into the listing's order. Most names differ in their
// first eight bytes, so the sort compares numbers and moves small records,
// and each match is moved once, to its place.
void sort_matches(std::vector<found_name>& matches) {
  struct keyed {
    std::uint64_t key;
    std::size_t index;
  };
  std::vector<keyed> order;
  order.reserve(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    order.push_back({name_order_key(matches[i].name), i});
  }
  std::sort(order.begin(), order.end(), [&matches](const keyed& a, const keyed& b) {
    return a.key != b.key ? a.key < b.key
                          : listing_before(matches[a.index].name, matches[b.index].name);
  });
  // order[i].index is the match that belongs at i: each cycle of that
  // permutation is walked once, swapping each match into its place, and
  // each place is marked done as it is filled.
  for (std::size_t start = 0; start < order.size(); ++start) {
    std::size_t place = start;
    while (order[place].index != start) {
      const std::size_t from = order[place].index;
      std::swap(matches[place], matches[from]);
      order[place].index = place;
      place = from;
    }
    order[place].index = place;
  }
}

}  // namespace

std::string_view name_store::keep(std::string_view name) {
  constexpr std::size_t block_size = std::size_t{1} << 16U;
  const std::size_t size = name.size() + 1;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
    const std::size_t allocated = std::max(block_size, size);
    blocks_.push_back({std::make_unique<char[]>(allocated), allocated, 0});
  }
  block& last = blocks_.back();
  char* const at = last.bytes.get() + last.used;
  std::copy(name.begin(), name.end(), at);
  at[name.size()] = '\0';
  last.used += size;
  return {at, name.size()};
}

int find_first(const char* pattern, ffblk_t& ffblk) {
  ffblk.ff_name = {};
  ffblk.matches = {};
  ffblk.match_names = {};
  ffblk.position = 0;
  const int kind = kind_of_pattern(pattern);
  if (kind < 0) {
    return search_none;
  }
  if (!ffblk.directory_read) {
    ffblk.directory_read = true;
    ffblk.shares.assign(picture_patterns.size(), {});
    ffblk.share_names.resize(picture_patterns.size());
    share_out(ffblk);
  }
  ffblk.matches = std::exchange(ffblk.shares.at(static_cast<std::size_t>(kind)), {});
  ffblk.match_names = std::exchange(ffblk.share_names.at(static_cast<std::size_t>(kind)), {});
  // In the order the list will have, so that each insertion is an append.
  sort_matches(ffblk.matches);
  return find_next(ffblk);
}

int find_next(ffblk_t& ffblk) {
  if (ffblk.position >= ffblk.matches.size()) {
    return search_none;
  }
  // Not moved: the reads ahead of the scan look at the matches until it
  // ends.
  ffblk.ff_name = ffblk.matches[ffblk.position++].name;
  return search_found;
}

}  // namespace talvek
