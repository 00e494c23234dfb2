# The one test of a build configured without GoogleTest.
message(FATAL_ERROR "No test was built: GoogleTest was not found when this build directory "
  "was configured. Install it (Debian: libgtest-dev) and run "
  "`cmake --workflow --preset default`.")
