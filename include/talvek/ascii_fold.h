// The one letter-case fold, a leaf that the name order and the host
// layer's name tests both take.
#ifndef TALVEK_ASCII_FOLD_H
#define TALVEK_ASCII_FOLD_H

namespace talvek {

// a-z folded to A-Z; every other byte as it is, so that names in any
// encoding compare the same on every system.
constexpr unsigned char ascii_upper(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace talvek

#endif
