# The Windows zip package (`cpack -G ZIP` in the build directory):
# talvek.exe, the manual page as HTML (made by mandoc, which the build
# machine has; the manual page's source otherwise) and the licence with
# CR LF line ends, in one folder.
set(docs ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${docs})
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${docs}/LICENSE.txt NEWLINE_STYLE CRLF)

find_program(TALVEK_MANDOC mandoc)
if(TALVEK_MANDOC)
  set(manual ${docs}/talvek.html)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${TALVEK_MANDOC} -T html -O style=none ${PROJECT_SOURCE_DIR}/doc/talvek.1 > ${manual}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/talvek.1
    COMMENT "Making the manual page into HTML")
  add_custom_target(documents ALL DEPENDS ${manual})
else()
  message(STATUS "mandoc not found: the package holds the manual page's source")
  configure_file(${PROJECT_SOURCE_DIR}/doc/talvek.1 ${docs}/talvek.1.txt NEWLINE_STYLE CRLF)
  set(manual ${docs}/talvek.1.txt)
endif()

install(TARGETS talvek RUNTIME DESTINATION .)
install(FILES ${manual} ${docs}/LICENSE.txt DESTINATION .)
unset(manual)
unset(docs)

set(CPACK_PACKAGE_NAME talvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
