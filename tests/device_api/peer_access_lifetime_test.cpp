// How long peer access lasts through the runtime API, on two gfx90a joined
// by XGMI: from an enable to the one disable that ends it, or to a reset of
// either device, after which it can be enabled again and works. A library's
// retain and release of either device's primary context does not end it.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "peer_access_support.h"

namespace quorvane::test {
namespace {

enum class Action { Enable, Disable, Reset, LibraryRetainRelease };

/// One call, made with `device` current: enabling or disabling its access to
/// the other device, or resetting it; or a library's retain and release of
/// `device`'s primary context, made through the driver API alone.
struct Step {
  int device;
  Action action;
  cudaError_t result;
  /// Afterwards: whether device 1 reaches device 0's memory, and the other
  /// way round.
  int oneReachesZero;
  int zeroReachesOne;
};

cudaError_t libraryRetainRelease(int device) {
  CUcontext context = nullptr;
  if (cuDevicePrimaryCtxRetain(&context, device) != CUDA_SUCCESS) return cudaErrorUnknown;
  return static_cast<cudaError_t>(cuDevicePrimaryCtxRelease(device));
}

cudaError_t perform(const Step& step) {
  // No device made current: the library's calls are the driver API's alone.
  if (step.action == Action::LibraryRetainRelease) return libraryRetainRelease(step.device);
  if (cudaSetDevice(step.device) != cudaSuccess) return cudaErrorUnknown;
  const int other = 1 - step.device;
  switch (step.action) {
  case Action::Enable: return cudaDeviceEnablePeerAccess(other, 0);
  case Action::Disable: return cudaDeviceDisablePeerAccess(other);
  case Action::Reset: return cudaDeviceReset();
  case Action::LibraryRetainRelease: break;
  }
  return cudaErrorUnknown;
}

TEST(PeerAccessLifetime, EndsWithOneDisableOrAResetOfEitherDevice) {
  constexpr Action enable = Action::Enable, disable = Action::Disable, reset = Action::Reset,
                   retainRelease = Action::LibraryRetainRelease;
  constexpr cudaError_t ok = cudaSuccess, already = cudaErrorPeerAccessAlreadyEnabled,
                        notEnabled = cudaErrorPeerAccessNotEnabled;
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"enable, reset, enable again", {{1, enable, ok, 1, 0}, {1, reset, ok, 0, 0}, {1, enable, ok, 1, 0},
                                       {1, disable, ok, 0, 0}}},
      {"enable twice, disable twice", {{1, enable, ok, 1, 0}, {1, enable, already, 1, 0},
                                       {1, disable, ok, 0, 0}, {1, disable, notEnabled, 0, 0}}},
      {"disable after a reset", {{1, enable, ok, 1, 0}, {1, reset, ok, 0, 0}, {1, disable, notEnabled, 0, 0}}},
      {"reset of the peer device", {{1, enable, ok, 1, 0}, {0, reset, ok, 0, 0}, {1, enable, ok, 1, 0},
                                    {1, disable, ok, 0, 0}}},
      {"both ways, ended by one reset", {{1, enable, ok, 1, 0}, {0, enable, ok, 1, 1}, {1, reset, ok, 0, 0},
                                         {0, disable, notEnabled, 0, 0}, {1, disable, notEnabled, 0, 0}}},
      {"enable, disable, enable again", {{0, enable, ok, 0, 1}, {0, disable, ok, 0, 0}, {0, enable, ok, 0, 1},
                                         {0, enable, already, 0, 1}, {0, disable, ok, 0, 0}}},
      // The runtime holds the contexts of both ends, the peer's only through
      // the enable (its reset ended every earlier use).
      {"a library's retain and release of the current device",
       {{1, enable, ok, 1, 0}, {1, retainRelease, ok, 1, 0}, {1, disable, ok, 0, 0}}},
      {"a library's retain and release of the peer device",
       {{0, reset, ok, 0, 0}, {1, enable, ok, 1, 0}, {0, retainRelease, ok, 1, 0}, {1, disable, ok, 0, 0}}},
  };
  for (const auto& c : cases) {
    onFreshThread([&] {
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(::testing::Message() << c.name << ", step " << i + 1);
        EXPECT_EQ(perform(step), step.result);
        EXPECT_EQ(accessEnabled(0, 1), step.oneReachesZero);
        EXPECT_EQ(accessEnabled(1, 0), step.zeroReachesOne);
      }
    });
  }
}

// Threads of one context enabling the same access at once: one enables it,
// the others are told it is enabled, and one disable ends it.
TEST(PeerAccessLifetime, ConcurrentEnablesOfOnePairSucceedOnce) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    cudaError_t results[3] = {};
    std::vector<std::thread> threads;
    for (cudaError_t& result : results)
      threads.emplace_back([&] {
        cudaSetDevice(1);
        ready.fetch_add(1);
        while (ready.load() < 3) {
        }
        result = cudaDeviceEnablePeerAccess(0, 0);
      });
    for (std::thread& thread : threads) thread.join();
    int enabled = 0, refused = 0;
    for (cudaError_t result : results) {
      enabled += result == cudaSuccess;
      refused += result == cudaErrorPeerAccessAlreadyEnabled;
    }
    EXPECT_EQ(enabled, 1) << "round " << round;
    EXPECT_EQ(refused, 2) << "round " << round;
    onFreshThread([] {
      ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
      EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaSuccess);
      EXPECT_EQ(accessEnabled(0, 1), 0);
    });
  }
}

/// Whether the current device reaches `memory` (cudaHostGetDevicePointer
/// names it only then).
bool reachable(void* memory) {
  void* device = nullptr;
  return cudaHostGetDevicePointer(&device, memory, 0) == cudaSuccess && device == memory;
}

TEST(PeerAccessLifetime, AccessEnabledAgainAfterAResetWorks) {
  onFreshThread([] {
    constexpr std::size_t bytes = 1 << 20;
    std::vector<std::uint8_t> pattern(bytes), back(bytes, 0);
    for (std::size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    void* onPeer = nullptr;
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&onPeer, bytes), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(onPeer, pattern.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
    // A copy from pageable memory may return before its bytes arrive; the
    // other device's copy below reads them.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_FALSE(reachable(onPeer)) << "the reset ended the access";
    ASSERT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
    EXPECT_TRUE(reachable(onPeer)) << "memory the peer had before is mapped again";

    void* own = nullptr;
    ASSERT_EQ(cudaMalloc(&own, bytes), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(own, onPeer, bytes, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), own, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, pattern);

    EXPECT_EQ(cudaFree(own), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaFree(onPeer), cudaSuccess);
  });
}

} // namespace
} // namespace quorvane::test
