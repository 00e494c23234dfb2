# The tests need GoogleTest; the program does not. TALVEK_TESTS=AUTO builds
# them when GoogleTest is found and otherwise leaves one test that fails and
# says why, so that a test run never passes having tested nothing. ON (as
# the test presets set it) requires GoogleTest at configure time.
if(TALVEK_TESTS STREQUAL "AUTO")
  set(required OFF)
elseif(TALVEK_TESTS)
  set(required ON)
else()
  return()
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
  # No GoogleTest is packaged for the cross toolchain: built from Debian's
  # sources (googletest) with the program's compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(GTest_FOUND TRUE)
else()
  find_package(GTest)
endif()
enable_testing()
if(GTest_FOUND)
  add_subdirectory(tests)
elseif(required)
  set(why "")
  if(CMAKE_DISABLE_FIND_PACKAGE_GTest)
    set(why " (CMAKE_DISABLE_FIND_PACKAGE_GTest is set in this build directory's cache)")
  endif()
  message(FATAL_ERROR "TALVEK_TESTS=ON, but GoogleTest was not found${why}. "
    "Install it (Debian: libgtest-dev), or configure with -DTALVEK_TESTS=AUTO to build "
    "the program alone.")
else()
  message(STATUS "GoogleTest not found: the tests are not built (Debian: libgtest-dev)")
  add_test(NAME googletest_not_found COMMAND ${CMAKE_COMMAND} -P
    ${CMAKE_CURRENT_LIST_DIR}/NoTests.cmake)
endif()
unset(required)
