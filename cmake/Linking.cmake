# How every program of the project is linked, and what its binaries keep.
#
# Windows builds and the fully static builds link everything in: on
# Windows nothing but the system's own DLLs is needed beside talvek.exe (the
# C++ runtime, libgcc and the threads library are linked in); a fully
# static Linux build runs on any Linux kernel, whatever its C library. Such
# a build is a static PIE where the toolchain makes one (zig does, from -pie
# and -static, and takes no -static-pie).
set(TALVEK_STATIC_LINK "")
if(WIN32)
  set(TALVEK_STATIC_LINK -static)
elseif(TALVEK_FULLY_STATIC)
  set(TALVEK_STATIC_LINK -static)
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("int main() { return 0; }" TALVEK_HAS_STATIC_PIE
      FAIL_REGEX "unused|unknown|unrecogni[sz]ed")
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(TALVEK_HAS_STATIC_PIE)
      set(TALVEK_STATIC_LINK -static-pie)
    endif()
  endif()
endif()
add_link_options(${TALVEK_STATIC_LINK})
# The Windows programs import api-ms-win-core-synch-l1-2-0.dll, which
# Windows 8 (6.2) brought: their headers say so, and an older system says
# so too, in place of a missing DLL. GNU ld and zig's linker both take these
# (zig only with the subsystem named).
if(WIN32)
  add_link_options(-Wl,--subsystem,console -Wl,--major-subsystem-version,6
    -Wl,--minor-subsystem-version,2 -Wl,--major-os-version,6 -Wl,--minor-os-version,2)
endif()
# A fully static program is packed as it is built, so it is built stripped
# (zig's toolchain strips every link already).
if(TALVEK_FULLY_STATIC)
  add_link_options(-s)
endif()
# zig's Mach-O linker keeps the symbol table despite -s; llvm-strip removes
# it and rewrites the ad-hoc signature of an arm64 program, which stays
# valid.
if(APPLE AND NOT CMAKE_HOST_APPLE)
  find_program(TALVEK_LLVM_STRIP NAMES llvm-strip llvm-strip-14 DOC "llvm-strip, for Mach-O programs")
  if(NOT TALVEK_LLVM_STRIP)
    message(FATAL_ERROR "A macOS program built here is stripped by llvm-strip, which was not found "
      "(Debian: llvm)")
  endif()
endif()

# The binaries hold no path of the checkout or the build directory, so
# that two builds of one commit in different places give the same bytes.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=a=b TALVEK_HAS_FILE_PREFIX_MAP)
if(TALVEK_HAS_FILE_PREFIX_MAP)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
