// Host layer, picture names: the one test of which names are pictures,
// shared by the directory search and the report file's name test.
#ifndef TALVEK_HOST_NAMES_H
#define TALVEK_HOST_NAMES_H

#include <string_view>

namespace talvek {

// True when name ends in suffix, letters compared in any case.
bool ends_with_folded(std::string_view name, std::string_view suffix) noexcept;

// True when name matches pattern "*.ext": it ends in .ext in any letter
// case and is not hidden (does not begin with '.').
bool name_matches(std::string_view name, std::string_view pattern) noexcept;

// The picture kind whose pattern name matches, or -1.
int kind_of_name(std::string_view name) noexcept;

// True when name ends in a picture kind's extension, hidden or not:
// `.x.gif` and `.gif` are pictures to keep as much as `x.gif`.
bool has_picture_extension(std::string_view name) noexcept;

}  // namespace talvek

#endif
