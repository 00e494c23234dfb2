// Host layer, the test seam before each header file's opening: the same on
// every system.
#include "host_platform.h"
#include "talvek/host_read.h"

namespace talvek {

namespace {

before_open_hook before_open = nullptr;

}  // namespace

void set_before_open_hook(before_open_hook hook) noexcept { before_open = hook; }

void about_to_open(std::string_view name) {
  if (before_open != nullptr) {
    before_open(std::string(name));
  }
}

}  // namespace talvek
