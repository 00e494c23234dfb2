// The order of names in the listing.
#ifndef TALVEK_NAME_ORDER_H
#define TALVEK_NAME_ORDER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace talvek {

// The order's arithmetic, eight bytes at a time.
namespace name_order_detail {

inline constexpr std::size_t word_bytes = sizeof(std::uint64_t);
inline constexpr std::uint64_t each_byte = 0x0101010101010101U;

// Eight bytes from p, the first as the highest.
inline std::uint64_t full_word_at(const char* p) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, p, word_bytes);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    word = __builtin_bswap64(word);
#else
    std::uint64_t swapped = 0;
    for (std::size_t i = 0; i < word_bytes; ++i, word >>= 8U) {
      swapped = (swapped << 8U) | (word & 0xFFU);
    }
    word = swapped;
#endif
  }
  return word;
}

// count (at most 8) bytes from p, the first as the highest, zeros after
// them: words compare as their bytes do, unsigned and in order.
inline std::uint64_t word_at(const char* p, std::size_t count) noexcept {
  if (count == word_bytes) {
    return full_word_at(p);
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < word_bytes; ++i) {
    word <<= 8U;
    if (i < count) {
      word |= static_cast<unsigned char>(p[i]);
    }
  }
  return word;
}

// ascii_upper on each byte of the word at once: the high bit of each byte
// of `lower` is set where that byte is a-z (no sum carries into the next
// byte, as each byte's low seven bits plus the constant stay below 0x100).
constexpr std::uint64_t folded(std::uint64_t word) noexcept {
  const std::uint64_t low7 = word & (each_byte * 0x7FU);
  const std::uint64_t from_a = low7 + each_byte * (0x80U - 'a');
  const std::uint64_t past_z = low7 + each_byte * (0x80U - 'z' - 1U);
  const std::uint64_t lower = from_a & ~past_z & ~word & (each_byte * 0x80U);
  return word - (lower >> 2U);  // 0x80 >> 2 is 'a' - 'A'
}

static_assert(folded(0x617A415A607B7FE1U) == 0x415A415A607B7FE1U);  // "azAZ`{\x7f\xe1"

}  // namespace name_order_detail

// A name's first eight bytes, folded as name_compare folds them, as one
// number (a shorter name padded with zeros): of two names, the one with the
// smaller key is the smaller; equal keys leave it to name_compare.
inline std::uint64_t name_order_key(std::string_view name) noexcept {
  using name_order_detail::word_bytes;
  return name_order_detail::folded(
      name_order_detail::word_at(name.data(), name.size() < word_bytes ? name.size() : word_bytes));
}

// name_compare once the names' first eight bytes are alike, or one name is
// shorter than that.
int name_compare_rest(std::string_view a, std::string_view b) noexcept;

// Compares names as the listing orders them: a-z folded to A-Z, then bytes
// compared unsigned; a name that ends first is the smaller. <0, 0 or >0.
// Most names differ in their first eight bytes, and are told apart here.
inline int name_compare(std::string_view a, std::string_view b) noexcept {
  using name_order_detail::word_bytes;
  if (a.size() >= word_bytes && b.size() >= word_bytes) {
    const std::uint64_t ka = name_order_key(a);
    const std::uint64_t kb = name_order_key(b);
    if (ka != kb) {
      return ka < kb ? -1 : 1;
    }
  }
  return name_compare_rest(a, b);
}

// The listing's order made total: names equal in it come in byte order.
// The same on every filesystem, whatever order the directory keeps.
bool listing_before(std::string_view a, std::string_view b) noexcept;

}  // namespace talvek

#endif
