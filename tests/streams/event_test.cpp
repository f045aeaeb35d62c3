// Event records, queries, waits and elapsed time.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "stream_gate.h"

namespace {

using quorvane::test::StreamGate;

// An event that was never recorded counts as complete: query and synchronize both succeed at once,
// and destroying null also succeeds.
TEST(Events, NeverRecordedEventIsDone) {
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(event), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(nullptr), cudaSuccess);
}

// The gate holds the stream, so the record stays pending; the not-ready query must not leave a
// sticky error, which cudaGetLastError checks.
TEST(Events, QueryAndSynchronizeFollowTheRecordedWork) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // Opening the gate from another thread after settle makes the synchronize below actually wait
  // rather than find the event already done.
  std::thread opener([&] {
    quorvane::test::settle();
    gate.open();
  });
  EXPECT_EQ(cudaEventSynchronize(event), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
  opener.join();
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// Host work whose run time sets a lower bound on the elapsed time measured below.
void sleepTwentyMilliseconds(void*) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(Events, ElapsedTimeCoversTheWorkBetweenTheRecords) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  cudaEvent_t start = nullptr, end = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(stream, sleepTwentyMilliseconds, nullptr), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
  // End is waited on first, since a span whose events are not both complete is not ready (see
  // ElapsedTimeOfPendingWorkIsNotReady).
  ASSERT_EQ(cudaEventSynchronize(end), cudaSuccess);
  float ms = 0;
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
  EXPECT_GE(ms, 20.0f);
  // Using the same event as start and end measures exactly 0.
  EXPECT_EQ(cudaEventElapsedTime(&ms, end, end), cudaSuccess);
  EXPECT_EQ(ms, 0.0f);
  // On an idle stream a record carries the time it was made.
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  // Host time passes between two records with nothing queued, so the span must be at least 5 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
  EXPECT_GE(ms, 5.0f);
  for (cudaEvent_t event : {start, end}) EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

void noWork(void*) {}

/// Elapsed milliseconds from `start` to `end`.
float elapsed(cudaEvent_t start, cudaEvent_t end) {
  // A failed measurement is recorded as a test failure, and ms stays 0 in that case.
  float ms = 0;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
  return ms;
}

// Every record on an idle stream carries its own time: a record that
// follows an idle record of the same event, and one whose event last held
// the completion of other stream work.
TEST(Events, EachIdleRecordTakesTheTimeItWasMade) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  cudaEvent_t start = nullptr, end = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  // Two rounds, so the second round's start record follows an idle record of the same event and
  // must still take a fresh time.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    pause();
    ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
    EXPECT_GE(elapsed(start, end), 5.0f);
  }
  pause();
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  // Start recorded 5 ms after end gives a negative span of at most -5 ms.
  EXPECT_LE(elapsed(start, end), -5.0f) << "start was recorded again after end";

  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 1 << 20), cudaSuccess);
  // A 1 MiB fill queued on the stream; the start recorded behind it holds the fill's completion.
  ASSERT_EQ(cudaMemsetAsync(device, 1, 1 << 20, stream), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  // Later work: the stream lets go of the fill's completion, which only
  // `start` holds then.
  ASSERT_EQ(cudaLaunchHostFunc(stream, noWork, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  // End and then start are recorded on the now idle stream 5 ms apart, so start must be at least 5
  // ms later than end, not at the fill's earlier time.
  ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
  pause();
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  EXPECT_LE(elapsed(start, end), -5.0f) << "start kept the fill's time";
  // The latest record of start is complete.
  EXPECT_EQ(cudaEventQuery(start), cudaSuccess);

  EXPECT_EQ(cudaFree(device), cudaSuccess);
  for (cudaEvent_t event : {start, end}) EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The gate blocks after start, so end stays pending and the span is not ready until the gate opens
// and the stream is synchronized.
TEST(Events, ElapsedTimeOfPendingWorkIsNotReady) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t start = nullptr, end = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
  float ms = 0;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaErrorNotReady);
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
  for (cudaEvent_t event : {start, end}) EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The exception thrown here is expected to surface as cudaErrorUnknown from the measurement below.
void failHostFunction(void*) { throw std::runtime_error("host function failed between the records"); }

// A measurement over failed work reports the failure its stream has not
// reported yet, as a wait on its events does; once reported, the span is
// measured: the work after the failure ran. Rows differ in which record
// follows the failure.
TEST(Events, ElapsedTimeAcrossFailedWorkReportsTheFailureOnce) {
  struct Row {
    const char* name;
    bool startAfterFailure;
  };
  for (const Row& row : {Row{"end after the failure", false}, Row{"both after the failure", true}}) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t start = nullptr, end = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
    // In the first row start precedes the failure; in the second, both records follow it.
    if (!row.startAfterFailure) {
      ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    }
    ASSERT_EQ(cudaLaunchHostFunc(stream, failHostFunction, nullptr), cudaSuccess);
    if (row.startAfterFailure) {
      ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    }
    ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
    float ms = -1;
    cudaError_t measured = cudaSuccess;
    while ((measured = cudaEventElapsedTime(&ms, start, end)) == cudaErrorNotReady) std::this_thread::yield();
    EXPECT_EQ(measured, cudaErrorUnknown);
    // The failure is reported only once, so synchronizing end and measuring again both succeed
    // afterwards.
    EXPECT_EQ(cudaEventSynchronize(end), cudaSuccess) << "the failure was reported again";
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    for (cudaEvent_t event : {start, end}) EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

// Declares the per-thread-stream form of the record so it can be called directly; with it, a null
// stream means the calling thread's per-thread stream.
extern "C" cudaError_t cudaEventRecord_ptsz(cudaEvent_t event, cudaStream_t stream);

TEST(Events, PerThreadRecordOfTheNullStreamUsesThePerThreadStream) {
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
  // This thread's per-thread stream holds work; another thread's is idle.
  StreamGate gate;
  // This thread's per-thread stream is held, so a record on it stays pending.
  gate.block(cudaStreamPerThread);
  std::thread([event] {
    // On the other thread, the null stream maps to that thread's own idle per-thread stream, so
    // the record completes at once.
    ASSERT_EQ(cudaEventRecord_ptsz(event, nullptr), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
  }).join();
  ASSERT_EQ(cudaEventRecord_ptsz(event, nullptr), cudaSuccess);
  // On this thread the same call lands behind the gate and is not ready until the gate opens.
  EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);
  gate.open();
  ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
}

} // namespace
