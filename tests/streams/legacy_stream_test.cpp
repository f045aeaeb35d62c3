// The legacy default stream's rules: blocking streams (the per-thread default
// stream among them) and the legacy stream wait for each other's earlier
// work; non-blocking streams wait for neither.
#include <cuda_runtime_api.h>

#include <thread>

#include <gtest/gtest.h>

#include "stream_gate.h"

// Declared by hand so the test can call the per-thread variant directly; given a null stream it
// resolves to the calling thread's per-thread stream, which is what the final check expects.
extern "C" cudaError_t cudaStreamGetId_ptsz(cudaStream_t stream, unsigned long long* streamId);

namespace {

using quorvane::test::RunLog;
using quorvane::test::StreamGate;

// The stream roles a rule case can name; handle() maps each one to a concrete stream for the
// current fixture.
enum class Kind { legacy, blocking, otherBlocking, nonBlocking, perThread };

// One row of the ordering table: work on `held` is gated, then `follower` gets work, and `waits`
// says whether that work must stay behind the gate.
struct LegacyRuleCase {
  const char* name;
  Kind held;
  Kind follower;
  bool waits;
};

// Each row's name becomes the test suffix through the generator passed to
// INSTANTIATE_TEST_SUITE_P.
const LegacyRuleCase legacyRuleCases[] = {
    {"BlockingWaitsForLegacy", Kind::legacy, Kind::blocking, true},
    {"NonBlockingIgnoresLegacy", Kind::legacy, Kind::nonBlocking, false},
    {"LegacyWaitsForBlocking", Kind::blocking, Kind::legacy, true},
    {"LegacyIgnoresNonBlocking", Kind::nonBlocking, Kind::legacy, false},
    {"PerThreadWaitsForLegacy", Kind::legacy, Kind::perThread, true},
    {"LegacyWaitsForPerThread", Kind::perThread, Kind::legacy, true},
    {"BlockingIgnoresOtherBlocking", Kind::blocking, Kind::otherBlocking, false},
};

class LegacyRules : public ::testing::TestWithParam<LegacyRuleCase> {
protected:
  void SetUp() override {
    // cudaStreamCreate and cudaStreamDefault both give blocking streams, so `blocking` and
    // `otherBlocking` differ only in identity, which the last row needs.
    ASSERT_EQ(cudaStreamCreate(&blocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&otherBlocking, cudaStreamDefault), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&nonBlocking, cudaStreamNonBlocking), cudaSuccess);
  }
  void TearDown() override {
    for (cudaStream_t stream : {blocking, otherBlocking, nonBlocking}) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
  cudaStream_t handle(Kind kind) const {
    switch (kind) {
    case Kind::legacy: return cudaStreamLegacy;
    case Kind::blocking: return blocking;
    case Kind::otherBlocking: return otherBlocking;
    case Kind::nonBlocking: return nonBlocking;
    case Kind::perThread: return cudaStreamPerThread;
    }
    // Reached only for a value outside the enum; a null stream here would mean the legacy stream.
    return nullptr;
  }

  cudaStream_t blocking = nullptr, otherBlocking = nullptr, nonBlocking = nullptr;
};

TEST_P(LegacyRules, FollowerWaitsOnlyWhereTheRulesSay) {
  const LegacyRuleCase& rule = GetParam();
  StreamGate gate;
  RunLog log;
  // The gate keeps `held` busy until open(), so anything ordered after it cannot finish before
  // then.
  gate.block(handle(rule.held));
  log.add(handle(rule.follower), "follower");
  if (rule.waits) {
    // settle() gives the follower time to run if it were wrongly free, so the negative check that
    // follows means something.
    quorvane::test::settle();
    EXPECT_FALSE(log.contains("follower")) << "the follower did not wait";
    gate.open();
    // The gate is opened before this synchronize; synchronizing first would wait forever on a
    // follower that is correctly blocked.
    ASSERT_EQ(cudaStreamSynchronize(handle(rule.follower)), cudaSuccess);
  } else {
    ASSERT_EQ(cudaStreamSynchronize(handle(rule.follower)), cudaSuccess);
    // Checking `held` after the follower has finished shows the follower completed while the gate
    // still held, so it did not wait.
    EXPECT_EQ(cudaStreamQuery(handle(rule.held)), cudaErrorNotReady);
    gate.open();
  }
  EXPECT_TRUE(log.contains("follower"));
  // Drains the opened gate and any leftover work before the next parameter runs.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Streams, LegacyRules, ::testing::ValuesIn(legacyRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An event recorded on the legacy stream completes after the earlier work
// of the blocking streams, as the legacy stream's own work would; pending
// work of a non-blocking stream does not hold it.
TEST(LegacyStream, AnEventRecordedThereWaitsForBlockingStreams) {
  cudaStream_t blocking = nullptr, nonBlocking = nullptr;
  ASSERT_EQ(cudaStreamCreate(&blocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&nonBlocking, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t before = nullptr, after = nullptr;
  ASSERT_EQ(cudaEventCreate(&before), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&after), cudaSuccess);
  {
    StreamGate gate;
    gate.block(nonBlocking);
    // With only the non-blocking stream gated, an event on the legacy stream must complete on its
    // own, while the query below must still report the gated work as pending.
    ASSERT_EQ(cudaEventRecord(after, cudaStreamLegacy), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(after), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(nonBlocking), cudaErrorNotReady);
    gate.open();
    ASSERT_EQ(cudaStreamSynchronize(nonBlocking), cudaSuccess);
  }
  // The null stream is the legacy stream here (the id test shows null and cudaStreamLegacy agree),
  // so `before` marks a point ahead of the gated blocking work.
  ASSERT_EQ(cudaEventRecord(before, nullptr), cudaSuccess);
  StreamGate gate;
  gate.block(blocking);
  ASSERT_EQ(cudaEventRecord(after, nullptr), cudaSuccess);
  quorvane::test::settle();
  // While `blocking` is gated, an event recorded on the legacy stream must not complete.
  EXPECT_EQ(cudaEventQuery(after), cudaErrorNotReady);
  gate.open();
  EXPECT_EQ(cudaEventSynchronize(after), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(blocking), cudaSuccess) << "the event completed before the blocking stream's work";
  float ms = 0;
  // A positive time between `before` and `after` confirms that `after` completed only once the
  // gate had opened.
  EXPECT_EQ(cudaEventElapsedTime(&ms, before, after), cudaSuccess);
  EXPECT_GT(ms, 0.0f);
  for (cudaEvent_t event : {before, after}) EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  // Device sync comes before the streams are destroyed so no gated or pending work still refers to
  // them.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (cudaStream_t stream : {blocking, nonBlocking}) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(LegacyStream, HandlesZeroAndOneNameTheSameStreamAndTwoTheThreadsOwn) {
  unsigned long long zero = 0, one = 0, two = 0, otherThread = 0;
  ASSERT_EQ(cudaStreamGetId(nullptr, &zero), cudaSuccess);
  ASSERT_EQ(cudaStreamGetId(cudaStreamLegacy, &one), cudaSuccess);
  ASSERT_EQ(cudaStreamGetId(cudaStreamPerThread, &two), cudaSuccess);
  // A fresh thread has its own per-thread stream, so its id must differ from this thread's `two`.
  std::thread([&] { EXPECT_EQ(cudaStreamGetId(cudaStreamPerThread, &otherThread), cudaSuccess); }).join();
  EXPECT_EQ(zero, one);
  EXPECT_NE(zero, two);
  EXPECT_NE(two, otherThread);
  unsigned long long perThreadVariant = 0;
  ASSERT_EQ(cudaStreamGetId_ptsz(nullptr, &perThreadVariant), cudaSuccess);
  EXPECT_EQ(perThreadVariant, two);
}

} // namespace
