// Host layer, picture names: the same on every system.
#include <algorithm>

#include "host_names.h"
#include "talvek/host_text.h"
#include "talvek/picture_patterns.h"

namespace talvek {

namespace {

// ".gif" of "*.gif"
constexpr std::string_view extension_of(std::string_view pattern) noexcept {
  return pattern.substr(1);
}

}  // namespace

bool ends_with_folded(std::string_view name, std::string_view suffix) noexcept {
  if (name.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return ascii_upper(static_cast<unsigned char>(a)) == ascii_upper(static_cast<unsigned char>(b));
  });
}

bool name_matches(std::string_view name, std::string_view pattern) noexcept {
  const std::string_view ext = extension_of(pattern);
  return !name.empty() && name.front() != '.' && name.size() > ext.size() &&
         ends_with_folded(name, ext);
}

int kind_of_name(std::string_view name) noexcept {
  for (std::size_t kind = 0; kind < picture_patterns.size(); ++kind) {
    if (name_matches(name, picture_patterns.at(kind))) {
      return static_cast<int>(kind);
    }
  }
  return -1;
}

bool has_picture_extension(std::string_view name) noexcept {
  return std::any_of(
      picture_patterns.begin(), picture_patterns.end(),
      [name](std::string_view pattern) { return ends_with_folded(name, extension_of(pattern)); });
}

}  // namespace talvek
