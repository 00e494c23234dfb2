# Cross-building for big-endian 64-bit IBM Z Linux with Debian's
# g++-s390x-linux-gnu. The programs built run under qemu-user, with the
# cross sysroot as its library root.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${triplet})
unset(triplet)
