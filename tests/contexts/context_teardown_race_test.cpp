// Threads push a context and read and resize its limits while other threads
// destroy it: every call either has the context live for its whole length
// or is refused (201 for a handle or current context that is gone, 709 for a
// second destroy); none reads a destroyed or half torn-down context.
#include <cuda.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "context/cuda_context.h"
#include "host_context_services.h"
#include "thread_failures.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

int roundCount() { return quorvane::test::roundCount(300); }
constexpr int users = 4;
/// The largest printf size a live context reports here.
constexpr std::size_t largestPrintfSize = 1u << 24;

using Failures = quorvane::test::ThreadFailures;

bool liveOrGone(CUresult result) { return result == CUDA_SUCCESS || result == CUDA_ERROR_INVALID_CONTEXT; }

/// One user's round: push, read and resize the printf limit, ask for the
/// device, pop.
void use(CUcontext context, std::size_t size, Failures& failures) {
  CUresult pushed = cuCtxPushCurrent(context);
  failures.check(liveOrGone(pushed), "cuCtxPushCurrent", pushed);
  if (pushed != CUDA_SUCCESS) return;
  std::size_t value = 0;
  CUresult result = cuCtxGetLimit(&value, CU_LIMIT_PRINTF_FIFO_SIZE);
  failures.check(liveOrGone(result), "cuCtxGetLimit", result);
  if (result == CUDA_SUCCESS) failures.check(value != 0 && value <= largestPrintfSize, "printf size", long(value));
  result = cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, size);
  failures.check(liveOrGone(result), "cuCtxSetLimit", result);
  CUdevice device = -1;
  result = cuCtxGetDevice(&device);
  failures.check(liveOrGone(result), "cuCtxGetDevice", result);
  if (result == CUDA_SUCCESS) failures.check(device == 0, "device", device);
  CUcontext current = nullptr;
  result = cuCtxGetCurrent(&current);
  failures.check(result == CUDA_SUCCESS ? current == context : result == CUDA_ERROR_INVALID_CONTEXT,
                 "cuCtxGetCurrent", result);
  result = cuCtxPopCurrent(nullptr);
  failures.check(result == CUDA_SUCCESS, "cuCtxPopCurrent", result);
}

TEST(ContextTeardownRace, CallsSeeALiveContextOrARefusal) {
  std::size_t blocksBefore = quorvane::test::hostServices().liveBlocks();
  Failures failures;
  std::atomic<CUcontext> target{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> destroyed{0};
  const int rounds = roundCount();
  // Each teardown lasts a while, so that calls which slipped past a
  // liveness check would meet it.
  quorvane::test::hostServices().teardownPause.store(300);
  quorvane::testing::runWithWatchdog(300s, [&] {
    std::vector<std::thread> threads;
    for (int index = 0; index < users; ++index)
      threads.emplace_back([&, index] {
        std::size_t size = 4096u << (index % 3);
        while (!stop.load()) {
          if (CUcontext context = target.load())
            use(context, size, failures);
          else
            std::this_thread::yield();
        }
      });
    // A second destroyer: of two destroys of one handle, one succeeds.
    std::atomic<int> round{-1};
    threads.emplace_back([&] {
      std::minstd_rand random(7);
      for (int seen = -1; !stop.load();) {
        CUcontext context = target.load();
        if (!context || round.load() == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = round.load();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
        CUresult result = cuCtxDestroy(context);
        failures.check(result == CUDA_SUCCESS || result == CUDA_ERROR_CONTEXT_IS_DESTROYED, "second cuCtxDestroy",
                       result);
        if (result == CUDA_SUCCESS) destroyed.fetch_add(1);
      }
    });
    std::minstd_rand random(11);
    for (int index = 0; index < rounds; ++index) {
      CUcontext context = nullptr;
      CUresult created = cuCtxCreate(&context, 0, 0);
      failures.check(created == CUDA_SUCCESS, "cuCtxCreate", created);
      if (created != CUDA_SUCCESS) break;
      cuCtxPopCurrent(nullptr);
      target.store(context);
      round.store(index);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
      CUresult result = cuCtxDestroy(context);
      failures.check(result == CUDA_SUCCESS || result == CUDA_ERROR_CONTEXT_IS_DESTROYED, "cuCtxDestroy", result);
      if (result == CUDA_SUCCESS) destroyed.fetch_add(1);
      target.store(nullptr);
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
  });
  quorvane::test::hostServices().teardownPause.store(0);
  for (const std::string& text : failures.texts) ADD_FAILURE() << text;
  EXPECT_EQ(destroyed.load(), rounds) << "each context is destroyed exactly once";
  // No resize slipped in after a teardown freed the ring.
  EXPECT_EQ(quorvane::test::hostServices().liveBlocks(), blocksBefore);
}

/// A context current on this thread that another thread destroys between
/// two calls: every later call refuses the current context with 201 without
/// reading the freed object (which the check under memcheck would report).
TEST(ContextTeardownRace, CallsOnACurrentContextDestroyedElsewhereAreRefused) {
  struct Call {
    const char* name;
    CUresult (*run)();
  };
  const Call calls[] = {
      {"cuCtxGetLimit",
       [] {
         std::size_t value = 0;
         return cuCtxGetLimit(&value, CU_LIMIT_PRINTF_FIFO_SIZE);
       }},
      {"cuCtxSetLimit", [] { return cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, 4096); }},
      {"cuCtxGetDevice",
       [] {
         CUdevice device = -1;
         return cuCtxGetDevice(&device);
       }},
      {"cuCtxSynchronize", [] { return cuCtxSynchronize(); }},
      {"cuMemAlloc",
       [] {
         CUdeviceptr pointer = 0;
         return cuMemAlloc(&pointer, 256);
       }},
      {"cuStreamCreate",
       [] {
         CUstream stream = nullptr;
         return cuStreamCreate(&stream, CU_STREAM_DEFAULT);
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    CUcontext context = nullptr;
    ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    CUresult destroyed = CUDA_ERROR_UNKNOWN;
    std::thread([&] { destroyed = cuCtxDestroy(context); }).join();
    ASSERT_EQ(destroyed, CUDA_SUCCESS);
    EXPECT_EQ(call.run(), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(call.run(), CUDA_ERROR_INVALID_CONTEXT) << "asked again";
    EXPECT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
  }
}

} // namespace
