# What the Windows zip package holds (`cpack -G ZIP` in the build
# directory): talvek.exe, the manual page as HTML, made by mandoc, and the
# licence with CR LF line ends, in one folder.
set(docs ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${docs})
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${docs}/LICENSE.txt NEWLINE_STYLE CRLF)

find_program(TALVEK_MANDOC mandoc)
if(NOT TALVEK_MANDOC AND CMAKE_HOST_WIN32)
  # A build on Windows itself (MSYS2's mingw-w64, as the hosted CI's) may
  # have no mandoc: its zip goes without the manual.
  message(STATUS "mandoc not found: the zip holds no HTML manual")
  add_custom_target(documents)
  install(TARGETS talvek RUNTIME DESTINATION .)
  install(FILES ${docs}/LICENSE.txt DESTINATION .)
  unset(docs)
  return()
elseif(NOT TALVEK_MANDOC)
  message(FATAL_ERROR "The Windows package's manual is made into HTML by mandoc, which was not "
    "found (Debian: mandoc)")
endif()
set(manual ${docs}/talvek.html)
# mandoc's own style sheet, inline: the page stands alone.
add_custom_command(
  OUTPUT ${manual}
  COMMAND ${TALVEK_MANDOC} -T html ${PROJECT_SOURCE_DIR}/doc/talvek.1 > ${manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/talvek.1
  COMMENT "Making the manual page into HTML")
add_custom_target(documents ALL DEPENDS ${manual})

install(TARGETS talvek RUNTIME DESTINATION .)
install(FILES ${manual} ${docs}/LICENSE.txt DESTINATION .)
unset(manual)
unset(docs)
