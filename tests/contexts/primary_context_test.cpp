// Primary contexts: retain, release, reset and state; the retain/release
// race; a failed rebuild; resets seen by other threads' caches; streams
// destroyed once.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "foundation/thread_state.h"
#include "fake_streams.h"
#include "host_context_services.h"

// The unversioned release, which the CUDA header maps to the _v2 name.
extern "C" CUresult legacyPrimaryContextRelease(CUdevice dev) __asm__("cuDevicePrimaryCtxRelease");

namespace {

using quorvane::CUDAContext;

constexpr int device = 1;

enum class PrimaryOp { Retain, Release, ReleaseV2, Reset, RuntimeUse };

struct PrimaryStep {
  PrimaryOp op;
  CUresult expected;
};

struct PrimaryCase {
  const char* name;
  std::vector<PrimaryStep> steps;
  std::uint32_t retainCount;
  int active;
};

void PrintTo(const PrimaryCase& testCase, std::ostream* out) { *out << testCase.name; }

const PrimaryCase primaryCases[] = {
    {"RetainTwiceReleaseOnce",
     {{PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Release, CUDA_SUCCESS}}, 1, 1},
    {"FinalReleaseResetsInactive",
     {{PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Release, CUDA_SUCCESS},
      {PrimaryOp::Release, CUDA_SUCCESS}},
     0, 0},
    {"ReleaseOfRuntimeUseOnlyIsIgnored", {{PrimaryOp::RuntimeUse, CUDA_SUCCESS}, {PrimaryOp::Release, CUDA_SUCCESS}}, 0, 1},
    {"StrictReleaseOfRuntimeUseOnlyIsRefused",
     {{PrimaryOp::RuntimeUse, CUDA_SUCCESS}, {PrimaryOp::ReleaseV2, CUDA_ERROR_INVALID_CONTEXT}, {PrimaryOp::Retain, CUDA_SUCCESS}},
     1, 1},
    {"StrictReleaseOfInactiveIsRefused", {{PrimaryOp::ReleaseV2, CUDA_ERROR_INVALID_CONTEXT}}, 0, 0},
    {"ResetWhateverTheCount",
     {{PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Reset, CUDA_SUCCESS},
      {PrimaryOp::ReleaseV2, CUDA_ERROR_INVALID_CONTEXT}},
     0, 0},
    {"RuntimeUseReactivatesAfterReset",
     {{PrimaryOp::Retain, CUDA_SUCCESS}, {PrimaryOp::Reset, CUDA_SUCCESS}, {PrimaryOp::RuntimeUse, CUDA_SUCCESS}}, 0, 1},
};

class PrimaryContextTest : public ::testing::TestWithParam<PrimaryCase> {
protected:
  void SetUp() override { ASSERT_EQ(cuDevicePrimaryCtxReset(device), CUDA_SUCCESS); }
};

CUresult run(PrimaryOp op) {
  CUcontext context = nullptr;
  switch (op) {
  case PrimaryOp::Retain: return cuDevicePrimaryCtxRetain(&context, device);
  case PrimaryOp::Release: return legacyPrimaryContextRelease(device);
  case PrimaryOp::ReleaseV2: return cuDevicePrimaryCtxRelease_v2(device);
  case PrimaryOp::Reset: return cuDevicePrimaryCtxReset(device);
  case PrimaryOp::RuntimeUse: quorvane::LibraryContext::get(true)->getPrimaryContext(device); return CUDA_SUCCESS;
  }
  return CUDA_ERROR_UNKNOWN;
}

TEST_P(PrimaryContextTest, CountsAndResets) {
  const PrimaryCase& testCase = GetParam();
  for (const PrimaryStep& step : testCase.steps) ASSERT_EQ(run(step.op), step.expected);
  CUDAContext* primary = quorvane::LibraryContext::get(true)->devices[device]->primaryContext;
  EXPECT_EQ(primary->retainCount.load(), testCase.retainCount);
  unsigned flags = 99;
  int active = -1;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(device, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, testCase.active);
  if (!active) {
    EXPECT_EQ(flags, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrimaryContextTest, ::testing::ValuesIn(primaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrimaryContextEntryPoints, NegativeDeviceIsOutOfRange) {
  CUcontext context = nullptr;
  unsigned flags = 0;
  int active = 0;
  EXPECT_EQ(cuDevicePrimaryCtxRetain(&context, -1), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(legacyPrimaryContextRelease(-1), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(-1), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDevicePrimaryCtxReset(-1), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDevicePrimaryCtxGetState(-1, &flags, &active), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDevicePrimaryCtxSetFlags(-1, 7), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxGetState(device, nullptr, &active), CUDA_ERROR_INVALID_VALUE);
}

TEST(PrimaryContextEntryPoints, HandleSurvivesReset) {
  CUcontext before = nullptr;
  CUcontext after = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&before, device), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxReset(device), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&after, device), CUDA_SUCCESS);
  EXPECT_EQ(before, after);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(device), CUDA_SUCCESS);
}

TEST(PrimaryContextRace, RetainNeverSeesAContextBeingTornDown) {
  ASSERT_EQ(cuDevicePrimaryCtxReset(device), CUDA_SUCCESS);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Two threads, so the count often falls to zero and the final release
  // resets while the other thread retains.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 2000; ++i) {
        CUcontext handle = nullptr;
        if (cuDevicePrimaryCtxRetain(&handle, device) != CUDA_SUCCESS) {
          ++failures;
          continue;
        }
        auto* context = reinterpret_cast<CUDAContext*>(handle);
        // While this thread holds a retain, no release may tear it down: it
        // stays built, active and counted however long the thread holds it.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (!context->isBuilt() || !context->isActive() || context->retainCount.load() == 0) ++failures;
        if (cuDevicePrimaryCtxRelease_v2(device) != CUDA_SUCCESS) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  unsigned flags = 0;
  int active = -1;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(device, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 0);
}

TEST(PrimaryContextReset, FailedRebuildLeavesAUsableHandle) {
  CUcontext handle = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&handle, device), CUDA_SUCCESS);
  quorvane::test::hostServices().failAllocation(1);
  EXPECT_EQ(cuDevicePrimaryCtxReset(device), CUDA_ERROR_OUT_OF_MEMORY);
  auto* context = reinterpret_cast<CUDAContext*>(handle);
  EXPECT_FALSE(context->isBuilt());
  int active = -1;
  unsigned flags = 0;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(device, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 0);
  // The next fetch builds it again, in the same object.
  CUcontext again = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&again, device), CUDA_SUCCESS);
  EXPECT_EQ(again, handle);
  EXPECT_TRUE(context->isBuilt());
  size_t limit = 0;
  ASSERT_EQ(cuCtxPushCurrent(again), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxGetLimit(&limit, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
  EXPECT_EQ(limit, 4456448u);
  EXPECT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxReset(device), CUDA_SUCCESS);
}

TEST(PrimaryContextReset, DeviceResetOnAnotherThreadDropsCachedPerThreadStream) {
  quorvane::test::FakeStreams streams;
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  quorvane::ThreadState& state = quorvane::ThreadState::get();
  quorvane::Stream* first = state.getPerThreadStream();
  int firstNumber = quorvane::test::FakeStreams::numberOf(first);
  std::thread([] {
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  }).join();
  EXPECT_EQ(streams.destructions()[firstNumber], 1);
  quorvane::Stream* second = state.getPerThreadStream();
  EXPECT_NE(quorvane::test::FakeStreams::numberOf(second), firstNumber);
  EXPECT_TRUE(CUDAContext::get(false)->streams.contains(second));
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
}

TEST(ContextStreams, ThreadExitAndContextDestroyDestroyEachStreamOnce) {
  quorvane::test::FakeStreams streams;
  for (int round = 0; round < 20; ++round) {
    CUcontext context = nullptr;
    ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, context] {
        ASSERT_EQ(cuCtxPushCurrent(context), CUDA_SUCCESS);
        quorvane::ThreadState::get().getPerThreadStream();
        ++ready;
        while (!go.load()) std::this_thread::yield();
        // Leaving the thread runs its exit handler, racing the destroy.
      });
    }
    while (ready.load() < 4) std::this_thread::yield();
    go.store(true);
    ASSERT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(streams.created(), 80);
  std::map<int, int> destroyed = streams.destructions();
  EXPECT_EQ(destroyed.size(), 80u);
  for (const auto& [number, count] : destroyed) EXPECT_EQ(count, 1) << "stream " << number;
}

} // namespace
