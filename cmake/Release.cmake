# The release files, in dist/ of this build directory, made from the builds
# of the platforms' presets (build-<preset>/ beside this one, and build/ for
# the Debian package), which CI's checks build and test first: each is
# configured by its preset and its program brought up to date here, so a
# release after CI builds nothing twice.
#
# Every release file is reproducible: its bytes depend only on the commit,
# not on the checkout's path, the umask or the time zone. Every file in them
# takes the time of the last commit (SOURCE_DATE_EPOCH, when set, instead),
# tar stores its members sorted, owned by root, with fixed modes, and gzip
# stores no name or time.
find_package(Git QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
elseif(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(epoch "")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "A release takes its files' time from the last commit: build it from a git "
    "checkout, or set SOURCE_DATE_EPOCH")
endif()
unset(failed)

set(dist ${CMAKE_BINARY_DIR}/dist)
set(stage ${CMAKE_BINARY_DIR}/stage)
# The source tarball's name, and its folder's.
set(base ${PROJECT_NAME}-${PROJECT_VERSION})

# talvek_release_build(NAME PRESET TARGET...): the target NAME configures
# the preset's build directory by the preset and builds the targets there;
# CPack then packs them without building the rest (the tests).
function(talvek_release_build name preset)
  add_custom_target(${name}
    COMMAND ${CMAKE_COMMAND} --preset ${preset} --log-level=WARNING
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
    COMMAND ${CMAKE_COMMAND} --build --preset ${preset} --target ${ARGN}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Building talvek for ${preset}"
    VERBATIM)
endfunction()

# The release file of each platform in cmake/platforms.json: a tarball of
# talvek, its manual page and the licence in one folder,
# talvek-<version>-<platform>, or the zip or the Debian package that CPack
# makes in its build. CPack writes the zip's DOS times in the local time,
# and gives the members of the package's ar archive the modes its umask
# gives them, so it runs in UTC under umask 022; the package's files take
# the commit's time, as CPack's Debian generator reads it from
# SOURCE_DATE_EPOCH.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed OR NOT architecture)
  message(FATAL_ERROR "A release makes a Debian package, which needs dpkg (Debian: dpkg-dev)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/platforms.json)
file(READ ${CMAKE_CURRENT_LIST_DIR}/platforms.json table)
string(JSON count LENGTH "${table}" platforms)
math(EXPR last "${count} - 1")
# files: every release file; targets: the targets that make them. A file
# made otherwise than from a platform is one more of each.
set(files "")
set(targets "")
foreach(index RANGE ${last})
  string(JSON preset GET "${table}" platforms ${index} name)
  string(JSON type ERROR_VARIABLE none TYPE "${table}" platforms ${index} release)
  if(NOT type STREQUAL "STRING")
    continue()
  endif()
  string(JSON file GET "${table}" platforms ${index} release)
  string(REPLACE "{version}" "${PROJECT_VERSION}" file "${file}")
  string(REPLACE "{debarch}" "${architecture}" file "${file}")
  set(build ${PROJECT_SOURCE_DIR}/build-${preset})
  if(preset STREQUAL "default")
    set(build ${PROJECT_SOURCE_DIR}/build)
  endif()
  set(target release-${preset})
  if(file MATCHES "^(.*)[.]tar[.]gz$")
    set(folder ${CMAKE_MATCH_1})
    talvek_release_build(build-${preset} ${preset} talvek)
    add_custom_target(${target} ALL
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/${folder}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${folder} ${dist}
      COMMAND ${CMAKE_COMMAND} -E copy ${build}/talvek ${PROJECT_SOURCE_DIR}/doc/talvek.1
        ${PROJECT_SOURCE_DIR}/LICENSE ${stage}/${folder}
      COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DFOLDER=${folder} -DARCHIVE=${dist}/${file}
        -DEPOCH=${epoch} -P ${CMAKE_CURRENT_LIST_DIR}/ReleaseArchive.cmake
      COMMENT "Packing ${file}"
      VERBATIM)
  elseif(file MATCHES "^(.*)[.](zip|deb)$")
    # CPack names the Debian package itself, as Debian does.
    set(cpack "umask 022 && exec cpack -G DEB")
    if(CMAKE_MATCH_2 STREQUAL "zip")
      set(cpack "umask 022 && exec cpack -G ZIP -D CPACK_PACKAGE_FILE_NAME=${CMAKE_MATCH_1}")
    endif()
    talvek_release_build(build-${preset} ${preset} talvek documents)
    add_custom_target(${target} ALL
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=UTC sh -c ${cpack}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}
      COMMAND ${CMAKE_COMMAND} -E copy ${build}/${file} ${dist}
      WORKING_DIRECTORY ${build}
      COMMENT "Packing ${file}"
      VERBATIM)
  else()
    message(FATAL_ERROR "cmake/platforms.json: ${preset}'s release file ${file} is no tarball, "
      "zip or Debian package")
  endif()
  add_dependencies(${target} build-${preset})
  list(APPEND files ${dist}/${file})
  list(APPEND targets ${target})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/SourceArchive.cmake)

add_custom_target(checksums ALL
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${dist}/SHA256SUMS "-DFILES=${files}"
    -P ${CMAKE_CURRENT_LIST_DIR}/ReleaseSums.cmake
  COMMENT "Writing SHA256SUMS"
  VERBATIM)
add_dependencies(checksums ${targets} release-source)
foreach(variable files targets table count last index preset type none file build target folder
                 cpack architecture failed epoch dist stage base)
  unset(${variable})
endforeach()
