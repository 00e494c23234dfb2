# Warnings for every target of the project, on one INTERFACE target.
add_library(standard_warnings INTERFACE)
target_compile_options(standard_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${TALVEK_WERROR}>:-Werror>)
