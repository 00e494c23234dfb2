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
# and read-only relocations bound at start; on Windows, the PE flags. Each
# flag is taken only where this toolchain accepts it: Apple's linker has no
# -z, and a fully static build is position-independent only where the
# toolchain makes static PIE.
if(TALVEK_HARDEN AND NOT TALVEK_INSTRUMENTED)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  include(CheckPIESupported)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # The link flags only where the linker takes them; macOS makes every
  # executable position-independent by itself and has no -pie.
  check_pie_supported(OUTPUT_VARIABLE why LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED AND NOT APPLE)
    message(STATUS "No position-independent executables with this toolchain")
  endif()
  set(release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # Fortification needs the optimizer, and a libc that has it (glibc's
  # headers; elsewhere the macro is ignored).
  add_compile_options("$<${release}:-U_FORTIFY_SOURCE>" "$<${release}:-D_FORTIFY_SOURCE=2>")
  check_cxx_compiler_flag(-fstack-protector-strong TALVEK_HAS_STACK_PROTECTOR)
  if(TALVEK_HAS_STACK_PROTECTOR)
    add_compile_options("$<${release}:-fstack-protector-strong>")
    if(WIN32)
      # The stack protector's runtime is a library there.
      add_link_options("$<${release}:-fstack-protector-strong>")
    endif()
  endif()
  if(WIN32)
    # The loader's address randomisation, at 64 bits, and no execution of
    # data pages.
    add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
  elseif(NOT APPLE)
    check_linker_flag(CXX "LINKER:-z,relro,-z,now" TALVEK_HAS_RELRO)
    if(TALVEK_HAS_RELRO)
      add_link_options("$<${release}:LINKER:-z,relro,-z,now>")
    endif()
  endif()
  unset(release)
  unset(why)
endif()
