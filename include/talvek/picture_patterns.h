// The search patterns of the picture kinds, in the order of the scans: a
// leaf, so that the host layer knows the kinds without the run state.
#ifndef TALVEK_PICTURE_PATTERNS_H
#define TALVEK_PICTURE_PATTERNS_H

#include <array>
#include <string_view>

namespace talvek {

// Each is "*" and the extension; the string views end in a null byte.
inline constexpr std::array<std::string_view, 3> picture_patterns{"*.gif", "*.pcx", "*.puz"};

}  // namespace talvek

#endif
