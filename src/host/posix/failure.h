// Host layer on POSIX, what its files share: how a call on a file failed,
// told by its errno.
#ifndef TALVEK_HOST_POSIX_FAILURE_H
#define TALVEK_HOST_POSIX_FAILURE_H

#include "host_platform.h"

namespace talvek {

file_failure failure_of(int error) noexcept;

}  // namespace talvek

#endif
