// Process entry on POSIX: the whole run lives in talvek::main.
#include "talvek/driver.h"

int main(int argc, char** argv) { return talvek::main(argc, argv); }
