// The random generator: bounds, 15-bit values and the seeding rule.
#include "text/random.hpp"

#include <gtest/gtest.h>

#include <set>

#include "text/host.hpp"

namespace xl {
namespace {

TEST(RandomTest, NumberBounds) {
  Random r;
  r.SeedWith(777);
  struct {
    std::int64_t low, high, least, most;
  } cases[] = {
      {5, 5, 5, 5}, {10, 1, 1, 10}, {-3, 2, 0, 2},         {-5, -1, 0, 0},
      {0, 1, 0, 1}, {7, 7, 7, 7},   {0, 100000, 0, 32767}, {1000000, 0, 0, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 4000; ++i) {
      const std::int64_t v = r.Number(c.low, c.high);
      ASSERT_GE(v, c.least);
      ASSERT_LE(v, c.most);
      seen.insert(v);
    }
    if (c.most - c.least < 20) {
      // Small ranges: both bounds come out.
      EXPECT_EQ(*seen.begin(), c.least);
      EXPECT_EQ(*seen.rbegin(), c.most);
    }
  }
  EXPECT_LE(r.Number(5, std::numeric_limits<std::int64_t>::max()), 5 + 32767);
}

TEST(RandomTest, ValuesAreFifteenBits) {
  Random r;
  r.SeedWith(1);
  int low = 32767, high = 0;
  for (int i = 0; i < 200000; ++i) {
    const int v = r.Next15();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_LT(low, 10);
  EXPECT_GT(high, 32757);
}

std::vector<int> Draw(Random& r) {
  std::vector<int> v;
  for (int i = 0; i < 8; ++i) v.push_back(r.Next15());
  return v;
}

TEST(RandomTest, SeedingAddsAGrowingCounter) {
  // First seeding: tick 1000 + counter 0; the counter then grows by
  // (1000 mod 256) + 100 = 332, so a second seeding in the same millisecond
  // uses 1332.
  Random a;
  a.SeedWith(1000);
  const auto first = Draw(a);
  a.SeedWith(1000);
  const auto second = Draw(a);
  EXPECT_NE(first, second);

  Random b;
  b.SeedWith(1332);
  EXPECT_EQ(Draw(b), second);
  Random c;
  c.SeedWith(1000);
  EXPECT_EQ(Draw(c), first);

  // Third seeding: 1000 + 332 + ((1332 mod 256) + 100) = 1000 + 332 + 152.
  a.SeedWith(1000);
  Random d;
  d.SeedWith(1484);
  EXPECT_EQ(Draw(a), Draw(d));
}

// Fresh generators, so no counter tells the seedings apart: only the clock can.
TEST(RandomTest, SeedFromTheClockDiffersEachTime) {
  Random first;
  const std::int64_t before = TickCount();
  first.Seed();
  const std::int64_t after = TickCount();
  const auto one = Draw(first);
  SleepMs(5);
  Random second;
  second.Seed();
  EXPECT_NE(Draw(second), one);

  // The seed is the tick count of the moment of seeding.
  bool found = false;
  for (std::int64_t tick = before; tick <= after && !found; ++tick) {
    Random mirror;
    mirror.SeedWith(tick);
    found = Draw(mirror) == one;
  }
  EXPECT_TRUE(found) << "no tick in " << before << ".." << after;
}

}  // namespace
}  // namespace xl
