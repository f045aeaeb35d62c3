// The map from the profile clock's counter onto the clock, with a fake
// clock whose every reading advances it by one tick.
#include "diag/profile_clock.h"

#include <gtest/gtest.h>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

/// The fake's counter runs at `rate` counts per tick from `origin` at tick
/// `since`.
struct FakeTime {
  std::uint64_t ticks = 1000;
  std::uint64_t since = 0;
  std::uint64_t origin = 7;
  std::uint64_t rate = 3;
  bool failing = false;

  std::uint64_t counterAt(std::uint64_t at) const { return origin + rate * (at - since); }
  void changeRate(std::uint64_t newRate) {
    origin = counterAt(ticks);
    since = ticks;
    rate = newRate;
  }
};
FakeTime fake;

std::uint64_t readClockTicks() {
  if (fake.failing) throw ApiError(cudaErrorUnknown, "Could not get system timestamp.");
  return fake.ticks++;
}
std::uint64_t readFakeCounter() { return fake.counterAt(fake.ticks++); }

/// 10 MHz: the first slope spans 1,000 ticks, new pairs come 10,000 apart.
constexpr ProfileClock fakeClock{10000000, readClockTicks, readFakeCounter};

class CounterToClockTest : public ::testing::Test {
protected:
  void SetUp() override { fake = FakeTime{}; }
};

TEST_F(CounterToClockTest, ACounterAtASteadyRateMapsExactlyEverywhere) {
  CounterToClock map(fakeClock);
  const std::uint64_t made = fake.ticks;
  fake.ticks += 50000;
  map.update();
  for (std::uint64_t at : {std::uint64_t{1000}, std::uint64_t{1001}, made - 1, made + 123, fake.ticks - 1,
                           fake.ticks + 100000})
    EXPECT_EQ(map.ticksAt(fake.counterAt(at)), at) << "tick " << at;
  EXPECT_EQ(map.counterSpan(1000), 3000u);
}

TEST_F(CounterToClockTest, ARateChangeIsFollowedOnceTwoPairsLieBeyondIt) {
  CounterToClock map(fakeClock);
  fake.ticks += 20000;
  const std::uint64_t change = fake.ticks;
  fake.changeRate(5);
  fake.ticks += 20000;
  map.update();
  fake.ticks += 20000;
  map.update();
  // Readings since the older of the last two pairs lie on its line.
  for (std::uint64_t at : {fake.ticks - 15000, fake.ticks - 1, fake.ticks + 5000})
    EXPECT_EQ(map.ticksAt(fake.counterAt(at)), at) << "tick " << at;
  // Earlier ones stay in order, on the slope from the first pair.
  const std::uint64_t before = map.ticksAt(fake.origin - 300);
  EXPECT_LT(before, map.ticksAt(fake.origin));
  EXPECT_LT(map.ticksAt(fake.origin - 3000), before);
  EXPECT_NEAR(static_cast<double>(map.ticksAt(fake.origin)), static_cast<double>(change), 20000);
}

TEST_F(CounterToClockTest, APairTooSoonAfterTheLastOrAFailedReadingChangesNothing) {
  CounterToClock map(fakeClock);
  fake.ticks += 20000;
  map.update();
  fake.changeRate(5);
  const std::uint64_t probe = fake.counterAt(fake.ticks + 100);
  const std::uint64_t mapped = map.ticksAt(probe);
  fake.ticks += 100;
  map.update();
  EXPECT_EQ(map.ticksAt(probe), mapped) << "a pair within 10,000 ticks of the last";
  fake.ticks += 20000;
  fake.failing = true;
  map.update();
  EXPECT_EQ(map.ticksAt(probe), mapped) << "a clock that cannot be read";
}

} // namespace
} // namespace quorvane
