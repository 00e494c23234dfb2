// Host layer, text: the one reading of UTF-8, the same on every system.
#ifndef TALVEK_HOST_TEXT_H
#define TALVEK_HOST_TEXT_H

#include <cstddef>
#include <string_view>

namespace talvek {

// The code point of a byte that starts no character.
inline constexpr char32_t no_character = 0x110000;

// One character of UTF-8 text and its length in bytes.
struct utf8_character {
  char32_t code_point = no_character;
  std::size_t length = 1;
};

// The character that starts at text[at]. A byte that starts no valid
// character (a stray continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, a sequence cut short) is taken alone, as
// no_character.
utf8_character decode_utf8(std::string_view text, std::size_t at) noexcept;

// The length in bytes of the character that a byte starts: 1 to 4, or 0
// for a byte that starts none.
std::size_t utf8_length(unsigned char lead) noexcept;

}  // namespace talvek

#endif
