# Cross-building for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. The
# programs built run on the x86-64 kernel as they are: they name the cross
# sysroot's loader and libraries, which the build machine has no other copy
# of (qemu-i386 hangs in the child of a fork).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=/usr/${triplet}/lib/ld-linux.so.2 -Wl,-rpath,/usr/${triplet}/lib")
unset(triplet)
