// The order of names in the listing.
#include "talvek/name_order.h"

#include <algorithm>

#include "talvek/ascii_fold.h"

namespace talvek {

using name_order_detail::folded;
using name_order_detail::word_at;
using name_order_detail::word_bytes;

namespace {

// The word's fold is the one fold of every byte, in each of its places.
constexpr bool folds_each_byte_alike() noexcept {
  for (unsigned c = 0; c < 0x100U; ++c) {
    for (unsigned shift = 0; shift < 64; shift += 8) {
      if (folded(std::uint64_t{c} << shift) !=
          std::uint64_t{ascii_upper(static_cast<unsigned char>(c))} << shift) {
        return false;
      }
    }
  }
  return true;
}
static_assert(folds_each_byte_alike());

}  // namespace

// Eight bytes at a time.
int name_compare_rest(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; i += word_bytes) {
    const std::size_t count = std::min(word_bytes, common - i);
    const std::uint64_t wa = folded(word_at(a.data() + i, count));
    const std::uint64_t wb = folded(word_at(b.data() + i, count));
    if (wa != wb) {
      return wa < wb ? -1 : 1;
    }
  }
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

bool listing_before(std::string_view a, std::string_view b) noexcept {
  const int order = name_compare(a, b);
  // Equal-but-for-case names fall back to their raw bytes, so "A.GIF" precedes "a.gif".
  return order < 0 || (order == 0 && a < b);
}

}  // namespace talvek
