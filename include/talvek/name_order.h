// The order of names in the listing.
#ifndef TALVEK_NAME_ORDER_H
#define TALVEK_NAME_ORDER_H

#include <cstdint>
#include <string_view>

namespace talvek {

// Compares names as the listing orders them: a-z folded to A-Z, then bytes
// compared unsigned; a name that ends first is the smaller. <0, 0 or >0.
int name_compare(std::string_view a, std::string_view b) noexcept;

// A name's first eight bytes, folded as name_compare folds them, as one
// number (a shorter name padded with zeros): of two names, the one with the
// smaller key is the smaller; equal keys leave it to name_compare.
std::uint64_t name_order_key(std::string_view name) noexcept;

// The listing's order made total: names equal in it come in byte order.
// The same on every filesystem, whatever order the directory keeps.
bool listing_before(std::string_view a, std::string_view b) noexcept;

}  // namespace talvek

#endif
