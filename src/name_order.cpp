// The order of names in the listing.
#include "talvek/name_order.h"

#include "talvek/host_text.h"

namespace talvek {

int name_compare(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char ca = ascii_upper(static_cast<unsigned char>(a[i]));
    const unsigned char cb = ascii_upper(static_cast<unsigned char>(b[i]));
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
  }
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

std::uint64_t name_order_key(std::string_view name) noexcept {
  constexpr std::size_t key_bytes = sizeof(std::uint64_t);
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < key_bytes; ++i) {
    key <<= 8U;
    if (i < name.size()) {
      key |= ascii_upper(static_cast<unsigned char>(name[i]));
    }
  }
  return key;
}

bool listing_before(std::string_view a, std::string_view b) noexcept {
  const int order = name_compare(a, b);
  return order < 0 || (order == 0 && a < b);
}

}  // namespace talvek
