// Host layer, directory search: the directory is read once by the platform
// and its matches are given out pattern by pattern, in the listing's order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "host_platform.h"
#include "talvek/host_dir.h"
#include "talvek/name_order.h"
#include "talvek/picture_patterns.h"
#include "warm_up.h"

namespace talvek {

namespace {

// The kind whose pattern this is, or -1.
int kind_of_pattern(std::string_view pattern) noexcept {
  const auto* known = std::find(picture_patterns.begin(), picture_patterns.end(), pattern);
  return known == picture_patterns.end() ? -1 : static_cast<int>(known - picture_patterns.begin());
}

// Hints that the memory at p is to be read soon.
void fetch_soon(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

struct keyed {
  std::uint64_t key;
  std::size_t index;
};

// Sorts by key, keeping the order of equal keys: one stable pass per byte
// of the key, from the last, leaving out the bytes that all keys share.
void sort_by_key(std::vector<keyed>& order) {
  constexpr unsigned byte_bits = 8;
  constexpr std::size_t byte_values = std::size_t{1} << byte_bits;
  std::vector<keyed> sorted(order.size());
  for (unsigned shift = 0; shift < 64; shift += byte_bits) {
    const auto digit = [shift](const keyed& k) {
      return static_cast<std::size_t>((k.key >> shift) & (byte_values - 1));
    };
    std::array<std::size_t, byte_values> start{};
    for (const keyed& k : order) {
      ++start[digit(k)];
    }
    if (start[digit(order.front())] == order.size()) {
      continue;
    }
    std::size_t next = 0;
    for (std::size_t& s : start) {
      next += std::exchange(s, next);
    }
    for (const keyed& k : order) {
      sorted[start[digit(k)]++] = k;
    }
    order.swap(sorted);
  }
}

// The share's matches in the listing's order. Most names differ in their
// first eight bytes, so the sort orders numbers and moves small records;
// only names with equal keys are compared.
// The names are then copied, in that order, into a store of their own, so
// that the scan and the reads ahead of it walk them from start to end, not
// all over the directory's order; their old places are scattered, so each
// is fetched a few matches ahead of its copy.
std::vector<found_name> sorted_matches(std::vector<found_entry>& matches, name_store& names) {
  std::vector<found_name> sorted;
  if (matches.empty()) {
    return sorted;
  }
  std::vector<keyed> order;
  order.reserve(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    order.push_back({name_order_key(matches[i].file.name), i});
  }
  sort_by_key(order);
  for (std::size_t first = 0; first < order.size();) {
    std::size_t past = first + 1;
    while (past < order.size() && order[past].key == order[first].key) {
      ++past;
    }
    if (past - first > 1) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(first),
                order.begin() + static_cast<std::ptrdiff_t>(past),
                [&matches](const keyed& a, const keyed& b) {
                  return listing_before(matches[a.index].file.name, matches[b.index].file.name);
                });
    }
    first = past;
  }
  constexpr std::size_t ahead = 8;
  sorted.reserve(matches.size());
  name_store sorted_names;
  sorted_names.reserve(std::accumulate(matches.begin(), matches.end(), std::size_t{0},
                                       [](std::size_t bytes, const found_entry& match) {
                                         return bytes + match.file.name.size() + 1;
                                       }));
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 2 * ahead < order.size()) {
      fetch_soon(&matches[order[i + 2 * ahead].index]);
    }
    if (i + ahead < order.size()) {
      fetch_soon(matches[order[i + ahead].index].file.name.data());
    }
    sorted.push_back(matches[order[i].index].file);
    sorted.back().name = sorted_names.keep(sorted.back().name);
  }
  names = std::move(sorted_names);
  return sorted;
}

// Measured with bench/run (see bench/README.md): one reader per CPU, each
// over several ranges, so that a reader that started late or ran slow
// leaves its share to the others; one for each 128 KiB of the directory
// (about 3,000 names), as at 3,000 names two readers were slower than one.
constexpr unsigned ranges_per_reader = 4;
constexpr std::size_t least_split_bytes = std::size_t{128} << 10U;

std::optional<directory_split> forced_split;

}  // namespace

directory_split current_directory_split() noexcept {
  return forced_split.value_or(
      directory_split{usable_cpus(), ranges_per_reader, least_split_bytes});
}

void set_directory_split(const directory_split& split) noexcept { forced_split = split; }

void name_store::reserve(std::size_t bytes) {
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < bytes) {
    blocks_.push_back({std::make_unique<char[]>(bytes), bytes, 0});
  }
}

void name_store::take_over(name_store&& other) {
  blocks_.insert(blocks_.begin(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  other.blocks_.clear();
}

std::string_view name_store::keep(std::string_view name) {
  // From small blocks to large ones: a directory of a few pictures takes
  // little memory, a large one few allocations.
  constexpr std::size_t first_block = 256;
  constexpr std::size_t largest_block = std::size_t{1} << 16U;
  const std::size_t size = name.size() + 1;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
    const std::size_t next =
        blocks_.empty() ? first_block : std::min(largest_block, 2 * blocks_.back().size);
    reserve(std::max(next, size));
  }
  block& last = blocks_.back();
  char* const at = last.bytes.get() + last.used;
  std::copy(name.begin(), name.end(), at);
  at[name.size()] = '\0';
  last.used += size;
  return {at, name.size()};
}

search_result find_first(const char* pattern, ffblk_t& ffblk) {
  ffblk.ff_name = {};
  ffblk.matches = {};
  ffblk.match_names = {};
  ffblk.position = 0;
  const int kind = kind_of_pattern(pattern);
  if (kind < 0) {
    return search_result::none;
  }
  if (!ffblk.directory_read) {
    ffblk.directory_read = true;
    ffblk.shares.assign(picture_patterns.size(), {});
    ffblk.share_names.resize(picture_patterns.size());
    share_out(ffblk);
    ffblk.warm_up = warm_up_caches(ffblk.shares);
  }
  std::vector<found_entry> share =
      std::exchange(ffblk.shares.at(static_cast<std::size_t>(kind)), {});
  ffblk.match_names = std::exchange(ffblk.share_names.at(static_cast<std::size_t>(kind)), {});
  // In the order the list will have, so that each insertion is an append.
  ffblk.matches = sorted_matches(share, ffblk.match_names);
  return find_next(ffblk);
}

search_result find_next(ffblk_t& ffblk) {
  if (ffblk.position >= ffblk.matches.size()) {
    return search_result::none;
  }
  // Not moved: the reads ahead of the scan look at the matches until it
  // ends.
  ffblk.ff_name = ffblk.matches[ffblk.position++].name;
  return search_result::found;
}

}  // namespace talvek
