// Process entry on Windows: the command line in the system's wide
// characters, handed to the run in UTF-8.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "talvek/driver.h"
#include "wide.h"

namespace {

// The arguments in UTF-8, and the pointers to them that the run takes:
// they last as long as the process, as the system's own do.
std::vector<std::string> arguments;
std::vector<char*> argument_pointers;

void convert_arguments(int argc, wchar_t** wargv) {
  arguments.resize(static_cast<std::size_t>(argc));
  std::transform(wargv, wargv + argc, arguments.begin(),
                 [](const wchar_t* argument) { return talvek::to_utf8(argument); });
  std::transform(arguments.begin(), arguments.end(), std::back_inserter(argument_pointers),
                 [](std::string& argument) { return argument.data(); });
  argument_pointers.push_back(nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  try {
    convert_arguments(argc, wargv);
  } catch (const std::bad_alloc&) {
    std::fputs(talvek::out_of_memory_message, stderr);
    return 1;
  }
  talvek::wide_arguments = {argument_pointers.data(), wargv, argc};
  return talvek::main(argc, argument_pointers.data());
}

#ifdef TALVEK_NARROW_START
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

// A start-up that calls main alone: the wide command line, split as the
// system splits it, goes to wmain all the same.
int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wargv == nullptr) {
    std::fputs("\nOut of Memory", stderr);
    return 1;
  }
  return wmain(argc, wargv);
}
#endif
