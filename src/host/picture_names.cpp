// Host layer, picture names: the same on every system.
#include <algorithm>

#include "host_names.h"
#include "talvek/ascii_fold.h"
#include "talvek/picture_patterns.h"

namespace talvek {

namespace {

// ".gif" of "*.gif"
constexpr std::string_view extension_of(std::string_view pattern) noexcept {
  // The pattern must not be empty: substr would throw, and noexcept would then end the program.
  return pattern.substr(1);
}

bool hidden(std::string_view name) noexcept { return name.empty() || name.front() == '.'; }

// More than the extension alone.
bool has_extension(std::string_view name, std::string_view ext) noexcept {
  return name.size() > ext.size() && ends_with_folded(name, ext);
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
  return !hidden(name) && has_extension(name, extension_of(pattern));
}

// Every name of the directory comes here: hidden is asked once, not once
// per pattern.
int kind_of_name(std::string_view name) noexcept {
  if (hidden(name)) {
    return -1;
  }
  for (std::size_t kind = 0; kind < picture_patterns.size(); ++kind) {
    if (has_extension(name, extension_of(picture_patterns.at(kind)))) {
      return static_cast<int>(kind);
    }
  }
  return -1;
}

// Wider than name_matches: ".gif" and ".a.gif" count here too.
bool has_picture_extension(std::string_view name) noexcept {
  return std::any_of(
      picture_patterns.begin(), picture_patterns.end(),
      [name](std::string_view pattern) { return ends_with_folded(name, extension_of(pattern)); });
}

}  // namespace talvek
