#include "diag/api_call_rings.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

constexpr std::uint64_t capacity = ApiCallRing::capacity;
constexpr std::uint64_t neverByTime = std::numeric_limits<std::uint64_t>::max();

RecordedApiCall callNumber(std::uint64_t number) { return {"cuCall", number, number + 1, 0}; }

/// Pushes calls numbered from `first` until `count` are in or the ring is
/// full; returns how many went in.
std::uint64_t pushCalls(ApiCallRing& ring, std::uint64_t first, std::uint64_t count) {
  std::uint64_t pushed = 0;
  while (pushed < count && ring.tryPush(callNumber(first + pushed))) ++pushed;
  return pushed;
}

std::vector<std::uint64_t> drainNumbers(ApiCallRing& ring) {
  std::vector<std::uint64_t> numbers;
  ring.drain([&](const RecordedApiCall& call) { numbers.push_back(call.start); });
  return numbers;
}

std::vector<std::uint64_t> numbersFrom(std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t number = first; number < first + count; ++number) numbers.push_back(number);
  return numbers;
}

TEST(ApiCallRingTest, ACallWhoseWriteThrowsStaysInTheRingWithTheCallsAfterIt) {
  // Failures before, at and after a step of the writer's tail, and on the
  // last call.
  for (std::uint64_t failing : {0u, 63u, 64u, 100u, 299u}) {
    SCOPED_TRACE(failing);
    ApiCallRing ring(std::this_thread::get_id(), neverByTime);
    ASSERT_EQ(pushCalls(ring, 0, 300), 300u);
    std::vector<std::uint64_t> written;
    EXPECT_THROW(ring.drain([&](const RecordedApiCall& call) {
      if (call.start == failing) throw std::runtime_error("write failed");
      written.push_back(call.start);
    }), std::runtime_error);
    EXPECT_EQ(written, numbersFrom(0, failing));
    EXPECT_EQ(ring.size(), 300 - failing);
    EXPECT_EQ(drainNumbers(ring), numbersFrom(failing, 300 - failing));
    EXPECT_EQ(ring.size(), 0u);
  }
}

TEST(ApiCallRingTest, AFullRingTakesCallsAgainOnceDrainedAndKeepsTheirOrderAcrossTheWrap) {
  ApiCallRing ring(std::this_thread::get_id(), neverByTime);
  ASSERT_EQ(pushCalls(ring, 0, capacity + 1), capacity) << "a full ring refuses the next call";
  // Partly drained rings free room too: the owner rereads the tail once the
  // room it saw is used up.
  std::vector<std::uint64_t> firstPart;
  try {
    ring.drain([&](const RecordedApiCall& call) {
      if (call.start == 200) throw std::runtime_error("stop");
      firstPart.push_back(call.start);
    });
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(firstPart.size(), 200u);
  EXPECT_EQ(pushCalls(ring, capacity, 300), 200u);
  std::vector<std::uint64_t> rest = drainNumbers(ring);
  EXPECT_EQ(rest, numbersFrom(200, capacity));
  EXPECT_EQ(pushCalls(ring, 2 * capacity, capacity + 1), capacity) << "an empty ring holds a whole ring again";
}

TEST(ApiCallRingTest, AThreadAsksForADrainOncePerQuarterRingOrPerInterval) {
  ApiCallRing ring(std::this_thread::get_id(), neverByTime);
  // The writer takes nothing meanwhile: calls behind a pending request do
  // not ask again, each would read the lines the writer writes.
  int requests = 0;
  for (std::uint64_t call = 0; call < capacity; ++call) {
    ASSERT_TRUE(ring.tryPush(callNumber(call)));
    if (ring.wantsDrain(call)) ++requests;
  }
  EXPECT_EQ(requests, 4);

  ApiCallRing timed(std::this_thread::get_id(), 1000);
  std::uint64_t now = 5000;
  ASSERT_TRUE(timed.tryPush(callNumber(0)));
  EXPECT_TRUE(timed.wantsDrain(now)) << "the first call waits no longer than an interval";
  ASSERT_TRUE(timed.tryPush(callNumber(1)));
  EXPECT_FALSE(timed.wantsDrain(now + 999));
  ASSERT_TRUE(timed.tryPush(callNumber(2)));
  EXPECT_TRUE(timed.wantsDrain(now + 1000));
}

} // namespace
} // namespace quorvane
