// Host layer, errors that end the run rather than a single file's read.
#ifndef TALVEK_HOST_ERRORS_H
#define TALVEK_HOST_ERRORS_H

#include <cerrno>
#include <new>

namespace talvek {

// The run's out-of-memory end, begun as a failed allocation begins it: the
// new-handler runs first, as operator new runs it, so that whatever the
// program holds back for the end is released before the exception is
// allocated. The driver catches std::bad_alloc.
[[noreturn]] inline void throw_out_of_memory() {
  if (const std::new_handler handler = std::get_new_handler()) {
    handler();
  }
  throw std::bad_alloc();
}

// The kernel running out of memory is the run's out-of-memory end, the
// same as a failed allocation.
inline void throw_if_out_of_memory(int error) {
  if (error == ENOMEM) {
    throw_out_of_memory();
  }
}

}  // namespace talvek

#endif
