#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "platform/posix/name_hashes.h"

using platform::posix::NameHashes;

// Each hash is held as many times as it was added: taking one name away
// leaves another of the same hash found.
TEST(NameHashes, HoldsEachHashAsManyTimesAsAdded) {
  NameHashes set;
  EXPECT_FALSE(set.Contains(7));
  EXPECT_FALSE(set.Remove(7));
  set.Add(7);
  set.Add(7);
  set.Add(9);
  EXPECT_TRUE(set.Remove(7));
  EXPECT_TRUE(set.Contains(7));
  EXPECT_TRUE(set.Remove(7));
  EXPECT_FALSE(set.Contains(7));
  EXPECT_FALSE(set.Remove(7));
  EXPECT_TRUE(set.Contains(9));
  EXPECT_EQ(set.size(), 1u);
  // 0 is a hash like any other.
  set.Add(0);
  EXPECT_TRUE(set.Contains(0));
  EXPECT_TRUE(set.Remove(0));
  EXPECT_FALSE(set.Contains(0));
}

// Many adds and removes, hashes repeated and crowded into few homes, always
// agree with a plain count of each hash: no removal hides a later value of
// its probe run, and growing keeps every value.
TEST(NameHashes, AgreesWithACountThroughAddsAndRemoves) {
  for (const uint32_t spread : {8u, 1000u, 0xffffffffu}) {
    NameHashes set;
    std::map<uint32_t, int> counts;
    std::mt19937 rng(spread);
    for (int step = 0; step < 20000; ++step) {
      const uint32_t hash = static_cast<uint32_t>(rng() % (uint64_t{spread} + 1));
      if (rng() % 3 == 0) {
        const bool had = counts[hash] > 0;
        EXPECT_EQ(set.Remove(hash), had) << hash;
        if (had) --counts[hash];
      } else {
        set.Add(hash);
        ++counts[hash];
      }
    }
    std::size_t total = 0;
    for (const auto& [hash, count] : counts) {
      EXPECT_EQ(set.Contains(hash), count > 0) << hash;
      total += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(set.size(), total);
  }
}
