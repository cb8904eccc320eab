#include "platform/tick_count.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TickCountTest, FakeClockWrapsLikeTheRealCounter) {
  ScopedFakeTickCount fake(0xFFFFFFF0u);
  const uint32_t start = GetTickCount();
  EXPECT_EQ(start, 0xFFFFFFF0u);
  fake.Advance(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  // Elapsed time across the wrap is the unsigned difference.
  EXPECT_EQ(static_cast<uint32_t>(GetTickCount() - start), 0x20u);
  fake.Set(5);
  EXPECT_EQ(GetTickCount(), 5u);
  fake.Advance(0xFFFFFFFFu);  // one short of a full turn
  EXPECT_EQ(GetTickCount(), 4u);
}

TEST(TickCountTest, AdvancesFromManyThreadsAreNeverLost) {
  ScopedFakeTickCount fake(0xFFFFFF00u);
  constexpr int kThreads = 8;
  constexpr int kSteps = 5000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&fake] {
      for (int s = 0; s < kSteps; ++s) fake.Advance(3);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(GetTickCount(), static_cast<uint32_t>(0xFFFFFF00u + 3u * kThreads * kSteps));
}

TEST(TickCountTest, RealClockReturnsWhenTheFakeEnds) {
  const uint32_t before = GetTickCount();
  {
    ScopedFakeTickCount fake(before + 0x40000000u);
    EXPECT_EQ(GetTickCount(), before + 0x40000000u);
  }
  // The real clock never runs backwards; a quarter turn ahead means the fake is still read.
  const uint32_t after = GetTickCount();
  EXPECT_LT(static_cast<uint32_t>(after - before), 0x40000000u);
}

TEST(TickCountTest, RealClockNeverRunsBackwards) {
  uint32_t previous = GetTickCount();
  for (int i = 0; i < 10000; ++i) {
    const uint32_t now = GetTickCount();
    EXPECT_LT(static_cast<uint32_t>(now - previous), 0x80000000u) << "went back at read " << i;
    previous = now;
  }
}

}  // namespace
