# The sample pictures, made by the project's own generator in
# ${CMAKE_BINARY_DIR}/samples. A build for another machine, whose programs
# may run here only under an emulator or not at all (macOS), builds the
# generator for the build machine, by its default compiler, and makes the
# same bytes with it.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(host_dir ${CMAKE_BINARY_DIR}/make-samples-host)
  set(make_samples ${host_dir}/build/make_samples)
  ExternalProject_Add(make_samples_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/samples/host
    PREFIX ${host_dir}
    BINARY_DIR ${host_dir}/build
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${make_samples}
    INSTALL_COMMAND "")
  set(depends make_samples_host ${make_samples})
  unset(host_dir)
else()
  add_executable(make_samples ${PROJECT_SOURCE_DIR}/samples/make_samples.cpp)
  target_link_libraries(make_samples PRIVATE standard_warnings)
  set(make_samples make_samples)
  set(depends make_samples)
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/samples/.made
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/samples
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/samples
  COMMAND ${make_samples} ${CMAKE_BINARY_DIR}/samples
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/samples/.made
  DEPENDS ${depends}
  COMMENT "Making the sample pictures")
add_custom_target(samples ALL DEPENDS ${CMAKE_BINARY_DIR}/samples/.made)
unset(make_samples)
unset(depends)
