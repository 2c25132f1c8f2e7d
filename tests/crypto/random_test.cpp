#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "crypto/random.h"

namespace zel {
namespace {

TEST(Random, RandomBelowStaysInRange) {
  for (int k = 0; k < 200; ++k) EXPECT_EQ(RandomBelow(1), 0u);
  std::set<uint32_t> seen;
  for (int k = 0; k < 2000; ++k) {
    const uint32_t v = RandomBelow(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
    ASSERT_LT(RandomBelow(0xFFFFFFFF), 0xFFFFFFFFu);
  }
  EXPECT_EQ(seen.size(), 10u);
  // Full-width draws: within one second they must still all differ.
  std::set<uint32_t> wide;
  for (int k = 0; k < 1000; ++k) wide.insert(RandomBelow(0));
  EXPECT_GT(wide.size(), 990u);
}

TEST(Random, RandomBytes) {
  uint8_t none[4] = {1, 2, 3, 4};
  EXPECT_EQ(RandomBytes(0, none), 0);
  EXPECT_EQ(none[3], 4);

  uint8_t a[32], b[32];
  EXPECT_EQ(RandomBytes(32, a), 0);
  EXPECT_EQ(RandomBytes(32, b), 0);
  EXPECT_NE(std::memcmp(a, b, 32), 0);

  // Every bit position is set about half of the time (bounds far outside chance).
  std::vector<uint8_t> buf(4096);
  RandomBytes(uint32_t(buf.size()), buf.data());
  for (int bit = 0; bit < 8; ++bit) {
    int ones = 0;
    for (uint8_t v : buf) ones += (v >> bit) & 1;
    EXPECT_GT(ones, 1748) << bit;  // mean 2048, sigma 32: more than 9 sigma away
    EXPECT_LT(ones, 2348) << bit;
  }
}

}  // namespace
}  // namespace zel
