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

# An installed GoogleTest is built for one C++ library (Debian's for
# libstdc++); a build with another one builds GoogleTest from its sources.
set(TALVEK_GTEST_SOURCE "" CACHE PATH
  "Build GoogleTest from this source tree (Debian: /usr/src/googletest) instead of finding it")
if(TALVEK_GTEST_SOURCE)
  if(NOT EXISTS ${TALVEK_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "TALVEK_GTEST_SOURCE is ${TALVEK_GTEST_SOURCE}, which holds no GoogleTest "
      "sources. Install them (Debian: googletest) or set TALVEK_GTEST_SOURCE to where they are.")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TALVEK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main)
    # System headers, as an installed GoogleTest's are: the project's warnings are not theirs.
    get_target_property(headers ${library} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${library} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${headers}")
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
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
