// Threads launch host functions on, record events in, and query and
// synchronize the default streams of the primary context while another
// thread resets that context again and again through both APIs: every call
// either runs on a live context or is refused as one being reset (709); none
// uses a stream or context that a reset tore down.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread_failures.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

int roundCount() { return quorvane::test::roundCount(100); }
constexpr int users = 4;

using Failures = quorvane::test::ThreadFailures;

bool liveOrResetting(cudaError_t result) { return result == cudaSuccess || result == cudaErrorContextIsDestroyed; }

void countCall(void* calls) { static_cast<std::atomic<int>*>(calls)->fetch_add(1); }

/// One user's round on `stream` (the legacy or the per-thread default
/// stream).
void use(cudaStream_t stream, cudaEvent_t event, std::atomic<int>& calls, Failures& failures) {
  cudaError_t result = cudaLaunchHostFunc(stream, countCall, &calls);
  failures.check(liveOrResetting(result), "cudaLaunchHostFunc", result);
  result = cudaEventRecord(event, stream);
  failures.check(liveOrResetting(result), "cudaEventRecord", result);
  result = cudaStreamQuery(stream);
  failures.check(liveOrResetting(result) || result == cudaErrorNotReady, "cudaStreamQuery", result);
  result = cudaStreamSynchronize(stream);
  failures.check(liveOrResetting(result), "cudaStreamSynchronize", result);
  result = cudaEventSynchronize(event);
  failures.check(liveOrResetting(result), "cudaEventSynchronize", result);
}

TEST(PrimaryContextResetRace, CallsSeeALiveContextOrARefusal) {
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  Failures failures;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<int> resets{0};
  const int rounds = roundCount();
  quorvane::testing::runWithWatchdog(120s, [&] {
    std::vector<std::thread> threads;
    for (int index = 0; index < users; ++index)
      threads.emplace_back([&, index] {
        cudaEvent_t event = nullptr;
        failures.check(cudaEventCreateWithFlags(&event, cudaEventDisableTiming) == cudaSuccess, "event", 0);
        cudaStream_t stream = index % 2 ? cudaStreamPerThread : cudaStreamLegacy;
        while (!stop.load())
          use(stream, event, calls, failures);
        cudaEventDestroy(event);
      });
    for (int round = 0; round < rounds; ++round) {
      std::this_thread::sleep_for(std::chrono::microseconds(200 + round % 7 * 100));
      if (round % 2) {
        cudaError_t result = cudaDeviceReset();
        failures.check(result == cudaSuccess, "cudaDeviceReset", result);
      } else {
        CUresult result = cuDevicePrimaryCtxReset(0);
        failures.check(result == CUDA_SUCCESS, "cuDevicePrimaryCtxReset", result);
      }
      resets.fetch_add(1);
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
  });
  for (const std::string& text : failures.texts) ADD_FAILURE() << text;
  EXPECT_EQ(resets.load(), rounds);
  EXPECT_GT(calls.load(), 0) << "no host function ran between the resets";
  // The context is whole after the last reset.
  EXPECT_EQ(cudaLaunchHostFunc(cudaStreamLegacy, countCall, &calls), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(cudaStreamLegacy), cudaSuccess);
  cudaGetLastError();
}

} // namespace
