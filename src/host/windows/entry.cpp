// Process entry on Windows: the command line in the system's wide
// characters, handed to the run in UTF-8.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "talvek/driver.h"
#include "wide.h"

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  try {
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
      arguments.push_back(talvek::to_utf8(wargv[i]));
    }
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    std::fputs("\nOut of Memory", stderr);
    return 1;
  }
  talvek::wide_arguments = {argv.data(), wargv, argc};
  return talvek::main(argc, argv.data());
}
