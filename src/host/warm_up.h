// Host layer, the warming of the caches ahead of the header reads, started
// by the directory search once the directory is read.
#ifndef TALVEK_WARM_UP_H
#define TALVEK_WARM_UP_H

#include <vector>

#include "talvek/host_dir.h"

namespace talvek {

// Starts warming the caches for the matches of every share where the
// directory came from the disk; none where it did not, or cannot help.
cache_warm_up_ptr warm_up_caches(const std::vector<std::vector<found_entry>>& shares);

}  // namespace talvek

#endif
