// Host layer, errors that end the run rather than a single file's read.
#ifndef TALVEK_HOST_ERRORS_H
#define TALVEK_HOST_ERRORS_H

#include <cerrno>
#include <new>

namespace talvek {

// The kernel running out of memory is the run's out-of-memory end, the
// same as a failed allocation: the driver catches std::bad_alloc.
inline void throw_if_out_of_memory(int error) {
  if (error == ENOMEM) {
    throw std::bad_alloc();
  }
}

}  // namespace talvek

#endif
