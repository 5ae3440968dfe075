// What a test needs from the machine (lnkinfo, Wine, root's right to mount).
// A test whose needs are missing fails, so that nothing passes by doing
// nothing; with NUVRA_ALLOW_SKIP=1 in the environment it is skipped instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool SkipsAllowed() {
  const char* allow = std::getenv("NUVRA_ALLOW_SKIP");
  return allow && std::strcmp(allow, "1") == 0;
}

// NUVRA_REQUIRE(have, why): in a test body, ends the test when `have` is
// false: a failure, or a skip when skips are allowed. `why` is streamed.
#define NUVRA_REQUIRE(have, why)                                       \
  do {                                                                 \
    if (!(have)) {                                                     \
      if (SkipsAllowed()) GTEST_SKIP() << why;                         \
      FAIL() << why << " (NUVRA_ALLOW_SKIP=1 turns this into a skip)"; \
    }                                                                  \
  } while (0)
