# The release files, in dist/ of this build directory, made from the builds
# of the platforms' presets (build-<preset>/ beside this one, and build/ for
# the Debian package), which CI's checks build and test first: each is
# configured by its preset and its program brought up to date here, so a
# release after CI builds nothing twice.
#
# The static Linux tarballs and the Debian package are reproducible: their
# bytes depend only on the commit. Every file in them takes the time of the
# last commit (SOURCE_DATE_EPOCH, when set, instead), tar stores its members
# sorted, owned by root, with fixed modes, and gzip stores no name or time.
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
set(base talvek-${PROJECT_VERSION})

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

# A tarball for each platform whose build is its preset's: talvek, its
# manual page and the licence in one folder, talvek-<version>-<platform>.
set(files "")
foreach(platform linux-x86_64:linux-static-x86_64 linux-aarch64:linux-static-aarch64
                 macos-arm64:macos-arm64 macos-x86_64:macos-x86_64)
  string(REPLACE ":" ";" platform "${platform}")
  list(GET platform 1 preset)
  list(GET platform 0 platform)
  set(folder ${base}-${platform})
  set(archive ${dist}/${folder}.tar.gz)
  talvek_release_build(build-${platform} ${preset} talvek)
  add_custom_target(release-${platform} ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${folder} ${dist}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/build-${preset}/talvek
      ${PROJECT_SOURCE_DIR}/doc/talvek.1 ${PROJECT_SOURCE_DIR}/LICENSE ${stage}/${folder}
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DFOLDER=${folder} -DARCHIVE=${archive}
      -DEPOCH=${epoch} -P ${CMAKE_CURRENT_LIST_DIR}/ReleaseArchive.cmake
    COMMENT "Packing ${folder}.tar.gz"
    VERBATIM)
  add_dependencies(release-${platform} build-${platform})
  list(APPEND files ${archive})
endforeach()

# The Windows zip and the Debian package of this machine's architecture,
# as CPack makes them in their builds. The package's files take the
# commit's time, as CPack's Debian generator reads it from
# SOURCE_DATE_EPOCH.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed OR NOT architecture)
  message(FATAL_ERROR "A release makes a Debian package, which needs dpkg (Debian: dpkg-dev)")
endif()
foreach(package windows-x64:windows:ZIP:${base}-windows-x64.zip
                deb:default:DEB:talvek_${PROJECT_VERSION}_${architecture}.deb)
  string(REPLACE ":" ";" package "${package}")
  list(GET package 1 preset)
  list(GET package 2 generator)
  list(GET package 3 file)
  list(GET package 0 package)
  set(build ${PROJECT_SOURCE_DIR}/build-${preset})
  if(preset STREQUAL "default")
    set(build ${PROJECT_SOURCE_DIR}/build)
  endif()
  talvek_release_build(build-${package} ${preset} talvek documents)
  add_custom_target(release-${package} ALL
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} cpack -G ${generator}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}
    COMMAND ${CMAKE_COMMAND} -E copy ${build}/${file} ${dist}
    WORKING_DIRECTORY ${build}
    COMMENT "Packing ${file}"
    VERBATIM)
  add_dependencies(release-${package} build-${package})
  list(APPEND files ${dist}/${file})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/SourceArchive.cmake)

add_custom_target(checksums ALL
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${dist}/SHA256SUMS "-DFILES=${files}"
    -P ${CMAKE_CURRENT_LIST_DIR}/ReleaseSums.cmake
  COMMENT "Writing SHA256SUMS"
  VERBATIM)
foreach(platform linux-x86_64 linux-aarch64 macos-arm64 macos-x86_64 windows-x64 deb source)
  add_dependencies(checksums release-${platform})
endforeach()
unset(files)
unset(architecture)
unset(failed)
unset(epoch)
unset(dist)
unset(stage)
unset(base)
