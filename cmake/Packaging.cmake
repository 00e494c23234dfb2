# The package, made with CPack in the build directory: on Windows the zip
# (cmake/WindowsPackage.cmake says what it holds), elsewhere the Debian
# package (`cpack -G DEB`), which holds the program, the manual page, the
# changelog and the copyright file (cmake/Documents.cmake); its maintainer
# is TALVEK_MAINTAINER.
set(CPACK_PACKAGE_NAME talvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
# The folders packed take their modes from here, not from the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(CPACK_SYSTEM_NAME windows-arm64)
  else()
    set(CPACK_SYSTEM_NAME windows-x64)
  endif()
else()
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TALVEK_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "talvek finds the GIF, PCX and PUZ picture files in the current directory,\n\
reads the fixed-size header of each and lists every file with its name, two\n\
resolution values, a colour count and its size, sorted by name: on the screen,\n\
pausing for a key after the 18th line and then every 24 lines, or into a\n\
report file, grouped by kind or merged. Every run ends with a count of the\n\
files of each kind.")
endif()
# The Debian package takes its lintian overrides, which a plain install leaves out.
if(NOT WIN32)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
include(CPack)
