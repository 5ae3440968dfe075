// The main of the unit tests. The time zone is pinned first, as the programs
// pin it, so that the archive code meets the C library as it does there.
#include <gtest/gtest.h>

#include "platform/posix/program.h"

int main(int argc, char** argv) {
  platform::posix::PinTimeZone();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
