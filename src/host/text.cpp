// Host layer, text: the same on every system.
#include <array>

#include "talvek/host_text.h"

namespace talvek {

namespace {

constexpr bool continues(char32_t byte) noexcept { return (byte & 0xC0U) == 0x80U; }

}  // namespace

std::size_t utf8_length(unsigned char lead) noexcept {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

utf8_character decode_utf8(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) -> char32_t {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0U;
  };
  const char32_t lead = byte(0);
  const std::size_t length = utf8_length(static_cast<unsigned char>(lead));
  if (length == 1) {
    return {lead, 1};
  }
  if (length == 0) {
    return {};
  }
  // The lead's bits of the code point, and the least code point that needs
  // the length, for sequences of 2, 3 and 4 bytes.
  constexpr std::array<char32_t, 3> lead_bits{0x1F, 0x0F, 0x07};
  constexpr std::array<char32_t, 3> least{0x80, 0x800, 0x10000};
  char32_t c = lead & lead_bits.at(length - 2);
  for (std::size_t k = 1; k < length; ++k) {
    if (!continues(byte(k))) {
      return {};
    }
    c = (c << 6U) | (byte(k) & 0x3FU);
  }
  if (c < least.at(length - 2) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return {};
  }
  return {c, length};
}

}  // namespace talvek
