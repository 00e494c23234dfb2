# The documents the package installs, made in the build directory:
# doc/talvek.1.gz, the manual page; changelog.gz, the Debian changelog of
# packaging/changelog.in with the version of project(); copyright, the
# machine-readable copyright file of packaging/copyright.in with the text of
# LICENSE. Debian asks for both compressed with `gzip -9n` (no name, no
# time stamp), which CPack does not do.
set(docs ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${docs})

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${docs}/changelog @ONLY)

# LICENSE is "MIT License", a blank line, the copyright line, a blank line
# and the licence text; the copyright file takes the copyright holder and
# the text, indented by one space, a blank line written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence in the form packaging/copyright.in expects")
endif()
set(TALVEK_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
set(TALVEK_LICENCE_TEXT " ${licence}")
set(TALVEK_COPYRIGHT ${docs}/copyright)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${TALVEK_COPYRIGHT} @ONLY)
unset(licence)

find_program(TALVEK_GZIP gzip)
if(TALVEK_GZIP)
  set(TALVEK_MANUAL_PAGE ${docs}/talvek.1.gz)
  set(TALVEK_CHANGELOG ${docs}/changelog.gz)
  add_custom_command(
    OUTPUT ${TALVEK_MANUAL_PAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/talvek.1 ${docs}/talvek.1
    COMMAND ${TALVEK_GZIP} -9nf ${docs}/talvek.1
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/talvek.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_command(
    OUTPUT ${TALVEK_CHANGELOG}
    COMMAND ${TALVEK_GZIP} -9nkf ${docs}/changelog
    DEPENDS ${docs}/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(documents ALL DEPENDS ${TALVEK_MANUAL_PAGE} ${TALVEK_CHANGELOG})
else()
  message(STATUS "gzip not found: the manual page and the changelog are installed uncompressed")
  set(TALVEK_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/doc/talvek.1)
  set(TALVEK_CHANGELOG ${docs}/changelog)
  add_custom_target(documents)
endif()
unset(docs)
