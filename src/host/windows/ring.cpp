// Host layer on Windows, the batches of header files' calls: none, each
// call is made on its own (the system's I/O rings read, but open and close
// nothing).
#include <memory>

#include "host_platform.h"

namespace talvek {

std::unique_ptr<call_ring> make_call_ring() noexcept { return nullptr; }

}  // namespace talvek
