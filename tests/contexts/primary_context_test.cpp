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

/// Fetch is the runtime's own lookup of the primary context, which holds
/// nothing; the others are entry points. SetDevice, InitDevice, DeviceReset
/// and RuntimeCall are the runtime API's (RuntimeCall resolves the thread's
/// context: cudaDeviceSynchronize), PushCurrent and DriverCall the driver
/// API's (cuCtxPushCurrent of the primary context, cuCtxSynchronize).
enum class PrimaryOp {
  Retain,
  Release,
  ReleaseV2,
  Reset,
  Fetch,
  SetDevice,
  InitDevice,
  DeviceReset,
  RuntimeCall,
  PushCurrent,
  DriverCall,
};

struct PrimaryStep {
  PrimaryOp op;
  CUresult expected;
};

struct PrimaryCase {
  const char* name;
  std::vector<PrimaryStep> steps;
  std::uint32_t retainCount;
  int active;
  /// The runtime API holds the context at the end.
  bool held;
  /// The context was torn down and built again since the case began.
  bool rebuilt;
};

void PrintTo(const PrimaryCase& testCase, std::ostream* out) { *out << testCase.name; }

constexpr PrimaryOp retain = PrimaryOp::Retain, release = PrimaryOp::Release, releaseV2 = PrimaryOp::ReleaseV2,
                    reset = PrimaryOp::Reset, fetch = PrimaryOp::Fetch, setDevice = PrimaryOp::SetDevice,
                    initDevice = PrimaryOp::InitDevice, deviceReset = PrimaryOp::DeviceReset,
                    runtimeCall = PrimaryOp::RuntimeCall, pushCurrent = PrimaryOp::PushCurrent,
                    driverCall = PrimaryOp::DriverCall;
constexpr CUresult ok = CUDA_SUCCESS, notRetained = CUDA_ERROR_INVALID_CONTEXT;

const PrimaryCase primaryCases[] = {
    // What driver calls alone see.
    {"RetainTwiceReleaseOnce", {{retain, ok}, {retain, ok}, {release, ok}}, 1, 1, false, false},
    {"FinalReleaseResetsInactive", {{retain, ok}, {retain, ok}, {release, ok}, {release, ok}}, 0, 0, false, true},
    {"ReleaseOfFetchedOnlyIsIgnored", {{fetch, ok}, {release, ok}}, 0, 1, false, false},
    {"StrictReleaseOfFetchedOnlyIsRefused", {{fetch, ok}, {releaseV2, notRetained}, {retain, ok}}, 1, 1, false, false},
    {"StrictReleaseOfInactiveIsRefused", {{releaseV2, notRetained}}, 0, 0, false, false},
    {"ResetWhateverTheCount", {{retain, ok}, {retain, ok}, {reset, ok}, {releaseV2, notRetained}}, 0, 0, false, true},
    {"FetchReactivatesAfterReset", {{retain, ok}, {reset, ok}, {fetch, ok}}, 0, 1, false, true},
    {"DriverCallsOnTheCurrentPrimaryHoldNothing",
     {{retain, ok}, {pushCurrent, ok}, {driverCall, ok}, {release, ok}}, 0, 0, false, true},
    // The runtime's use holds the context against a library's final release.
    {"RuntimeUseHoldsAgainstAFinalRelease", {{setDevice, ok}, {retain, ok}, {release, ok}}, 0, 1, true, false},
    {"RetainBeforeRuntimeUseHolds", {{retain, ok}, {setDevice, ok}, {release, ok}}, 0, 1, true, false},
    {"InitDeviceHolds", {{initDevice, ok}, {retain, ok}, {release, ok}}, 0, 1, true, false},
    {"RuntimeCallOnADriverCurrentPrimaryHolds",
     {{retain, ok}, {pushCurrent, ok}, {runtimeCall, ok}, {release, ok}}, 0, 1, true, false},
    {"ReleaseOfRuntimeUseOnlyIsIgnored", {{setDevice, ok}, {release, ok}}, 0, 1, true, false},
    {"StrictReleaseOfRuntimeUseOnlyIsRefused", {{setDevice, ok}, {releaseV2, notRetained}, {retain, ok}}, 1, 1, true,
     false},
    // Only a reset ends the hold, and the runtime's next use takes it again.
    {"DeviceResetEndsTheHold", {{setDevice, ok}, {deviceReset, ok}, {retain, ok}, {release, ok}}, 0, 0, false, true},
    {"PrimaryResetEndsTheHold", {{setDevice, ok}, {reset, ok}, {retain, ok}, {release, ok}}, 0, 0, false, true},
    {"RuntimeCallAfterResetHoldsAgain",
     {{setDevice, ok}, {reset, ok}, {runtimeCall, ok}, {retain, ok}, {release, ok}}, 0, 1, true, true},
};

CUDAContext* primaryContext() { return quorvane::LibraryContext::get(true)->devices[device]->primaryContext; }

class PrimaryContextTest : public ::testing::TestWithParam<PrimaryCase> {
protected:
  void SetUp() override {
    quorvane::LibraryContext::get(true)->getPrimaryContext(device);
    ASSERT_EQ(cuDevicePrimaryCtxReset(device), CUDA_SUCCESS);
    generation = primaryContext()->retainGeneration;
  }
  /// Advanced by every reset.
  std::uint64_t generation = 0;
};

CUresult run(PrimaryOp op) {
  CUcontext context = nullptr;
  switch (op) {
  case PrimaryOp::Retain: return cuDevicePrimaryCtxRetain(&context, device);
  case PrimaryOp::Release: return legacyPrimaryContextRelease(device);
  case PrimaryOp::ReleaseV2: return cuDevicePrimaryCtxRelease_v2(device);
  case PrimaryOp::Reset: return cuDevicePrimaryCtxReset(device);
  case PrimaryOp::Fetch: quorvane::LibraryContext::get(true)->getPrimaryContext(device); return CUDA_SUCCESS;
  case PrimaryOp::SetDevice: return static_cast<CUresult>(cudaSetDevice(device));
  case PrimaryOp::InitDevice: return static_cast<CUresult>(cudaInitDevice(device, 0, 0));
  case PrimaryOp::DeviceReset: return static_cast<CUresult>(cudaDeviceReset());
  case PrimaryOp::RuntimeCall: return static_cast<CUresult>(cudaDeviceSynchronize());
  case PrimaryOp::PushCurrent: return cuCtxPushCurrent(reinterpret_cast<CUcontext>(primaryContext()));
  case PrimaryOp::DriverCall: return cuCtxSynchronize();
  }
  return CUDA_ERROR_UNKNOWN;
}

TEST_P(PrimaryContextTest, CountsAndResets) {
  const PrimaryCase& testCase = GetParam();
  // On a thread of its own: no context is current at the start, and none
  // the steps make current outlives the case.
  std::thread([&] {
    for (const PrimaryStep& step : testCase.steps) ASSERT_EQ(run(step.op), step.expected);
  }).join();
  CUDAContext* primary = primaryContext();
  EXPECT_EQ(primary->retainCount.load(), testCase.retainCount);
  EXPECT_EQ(primary->runtimeHold.load() == CUDAContext::RuntimeHold::held, testCase.held);
  EXPECT_EQ(primary->retainGeneration != generation, testCase.rebuilt);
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
