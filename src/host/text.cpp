// Host layer, text: the same on every system.
#include "talvek/host_text.h"

namespace talvek {

namespace {

constexpr bool continues(char32_t byte) noexcept { return (byte & 0xC0U) == 0x80U; }

}  // namespace

utf8_character decode_utf8(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) -> char32_t {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0U;
  };
  const char32_t lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1FU;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0FU;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07U;
    least = 0x10000;
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (!continues(byte(k))) {
      return {};
    }
    c = (c << 6U) | (byte(k) & 0x3FU);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return {};
  }
  return {c, length};
}

}  // namespace talvek
