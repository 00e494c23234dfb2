// Where Windows differs: names, devices, links and the console's streams.
#include <gtest/gtest.h>

#include "test_support.h"

namespace talvek_test {
namespace {}  // namespace
}  // namespace talvek_test
