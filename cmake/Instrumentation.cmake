# Sanitizer, fuzzer and hardening flags, for every target of the project.
# The instrumented builds (ASan with UBSan, TSan, libFuzzer) exclude each
# other and take neither the hardening nor the static C++ runtime.
set(TALVEK_INSTRUMENTED OFF)
foreach(choice TALVEK_SANITIZE TALVEK_TSAN TALVEK_FUZZ)
  if(${choice})
    if(TALVEK_INSTRUMENTED)
      message(FATAL_ERROR "TALVEK_SANITIZE, TALVEK_TSAN and TALVEK_FUZZ exclude each other")
    endif()
    set(TALVEK_INSTRUMENTED ON)
  endif()
endforeach()

if(TALVEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TALVEK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TALVEK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALVEK_FUZZ needs clang++ (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Hardening of the release builds, as Debian's dpkg-buildflags asks for:
# position-independent executables, fortified libc calls, stack protector
# and read-only relocations bound at start; on Windows, the PE flags.
if(TALVEK_HARDEN AND NOT TALVEK_INSTRUMENTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  set(release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options(
    "$<${release}:-U_FORTIFY_SOURCE>"
    "$<${release}:-D_FORTIFY_SOURCE=2>"
    "$<${release}:-fstack-protector-strong>")
  if(WIN32)
    # The loader's address randomisation, at 64 bits, and no execution of
    # data pages; the stack protector's runtime is a library there.
    add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat
      "$<${release}:-fstack-protector-strong>")
  else()
    add_link_options("$<${release}:LINKER:-z,relro,-z,now>")
  endif()
  unset(release)
endif()
