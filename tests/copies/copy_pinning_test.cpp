// Copies that pin pageable memory in place, run through a stand-in copy
// kernel (a host node) that this program installs as the device library:
// pin and unpin failures reach the stream, and no failure leaves memory
// pinned. The program replaces device 0's library, so it stands alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>
#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "copy_test_memory.h"
#include "core/device.h"
#include "core/foundation/api_error.h"
#include "core/device_seams.h"
#include "engine/kernel_launch_node.h"
#include "engine/node.h"
#include "engine/scheduler.h"
#include "hsakmt/types.h"
#include "memory/memory_flags.h"
#include "memory/memory_primitives.h"
#include "qvsim/control.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

constexpr std::size_t bytes = 3 << 20;

/// Copies like the real kernel would, as a host node; fails when asked.
class StandInLibrary final : public quorvane::DeviceLibraryBase {
public:
  quorvane::KernelLaunchNode copyMemory(quorvane::Stream&, quorvane::KernelArgsLoc, void* dst, const void* src,
                                        std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                                        std::uint64_t dstPitch, std::uint64_t srcPitch, std::uint64_t dstSlicePitch,
                                        std::uint64_t srcSlicePitch, bool, bool) const override {
    auto& scheduler = *quorvane::LibraryContext::get(false)->scheduler;
    quorvane::KernelLaunchNode launch;
    launch.node = scheduler.getNode();
    const bool fail = failNext;
    launch.node->makeHost().function = [=](const quorvane::Graph::HostFnArgs&) {
      if (fail) throw quorvane::ApiError(cudaErrorLaunchFailure, "%s", "stand-in kernel failed");
      for (std::uint64_t z = 0; z < depth; ++z)
        for (std::uint64_t y = 0; y < height; ++y)
          std::memcpy(static_cast<char*>(dst) + z * dstSlicePitch + y * dstPitch,
                      static_cast<const char*>(src) + z * srcSlicePitch + y * srcPitch, width);
    };
    launch.node->event = scheduler.getArmedEvent();
    return launch;
  }
  quorvane::KernelLaunchNode tiledCopyMemory(quorvane::Stream&, quorvane::KernelArgsLoc, void*, void*, std::uint64_t,
                                             std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                             std::uint32_t, std::uint8_t, quorvane::AmdSwizzleMode,
                                             bool) const override {
    return {};
  }
  quorvane::KernelLaunchNode fillMemory(quorvane::Stream&, quorvane::KernelArgsLoc, void*, std::uint32_t,
                                        std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                        std::uint64_t) const override {
    return {};
  }
  quorvane::TrapHandlerCode trapHandlerCode() const override { return {nullptr, 0}; }

  mutable bool failNext = false;
};

StandInLibrary standIn;

class CopyPinning : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    quorvane::Device& device = *quorvane::LibraryContext::get(false)->devices[0];
    device.lazyInitialize();
    device.deviceLibrary = &standIn;
    host = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::pageable, bytes));
    gpu = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  }
  void TearDown() override {
    qvsimClearFailures();
    standIn.failNext = false;
  }

  /// Whether the pageable buffer can be pinned now, i.e. nothing left it
  /// pinned.
  bool hostIsUnpinned() {
    quorvane::Device& device = *quorvane::LibraryContext::get(false)->devices[0];
    const auto address = reinterpret_cast<std::uint64_t>(host);
    try {
      quorvane::pinHostMemory(address, bytes, *device.memory, quorvane::HostMemoryFlags{});
    } catch (...) {
      return false;
    }
    quorvane::unpinHostMemory(address);
    return true;
  }

  /// A failure stays with the stream it happened on: each failing copy
  /// gets a stream of its own.
  cudaError_t copyOnOwnStream(void* dst, const void* src) {
    cudaStream_t stream = nullptr;
    if (cudaError_t made = cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking)) return made;
    cudaError_t result = cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDefault, stream);
    if (result == cudaSuccess) result = cudaStreamSynchronize(stream);
    cudaStreamDestroy(stream);
    cudaGetLastError();
    return result;
  }

  TestMemory memory;
  std::uint8_t* host = nullptr;
  std::uint8_t* gpu = nullptr;
};

TEST_F(CopyPinning, LargePageableCopiesArePinnedForTheCopyAndUnpinnedAfter) {
  for (std::size_t i = 0; i < bytes; ++i) host[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(cudaMemcpy(gpu, host, bytes, cudaMemcpyHostToDevice), cudaSuccess);
  std::memset(host, 0, bytes);
  ASSERT_EQ(cudaMemcpy(host, gpu, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  bool same = true;
  for (std::size_t i = 0; i < bytes && same; ++i) same = host[i] == static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(same);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_TRUE(hostIsUnpinned());
}

// A synchronous copy returns with the pages unpinned again, so the caller
// can free them or copy them on another stream at once.
TEST_F(CopyPinning, ASynchronousCopyReturnsWithThePagesUnpinned) {
  cudaStream_t other = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&other, cudaStreamNonBlocking), cudaSuccess);
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(cudaMemcpy(gpu, host, bytes, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_TRUE(hostIsUnpinned()) << "round " << round;
    ASSERT_EQ(cudaMemcpyAsync(host, gpu, bytes, cudaMemcpyDeviceToHost, other), cudaSuccess);
    ASSERT_TRUE(hostIsUnpinned()) << "round " << round;
  }
  EXPECT_EQ(cudaStreamDestroy(other), cudaSuccess);
}

TEST_F(CopyPinning, AFailedPinFailsTheCopy) {
  qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 1, HSAKMT_STATUS_ERROR);
  EXPECT_EQ(copyOnOwnStream(gpu, host), cudaErrorMemoryAllocation);
  qvsimClearFailures();
  EXPECT_TRUE(hostIsUnpinned());
}

TEST_F(CopyPinning, AFailedCopyStillUnpins) {
  standIn.failNext = true;
  EXPECT_EQ(copyOnOwnStream(host, gpu), cudaErrorLaunchFailure);
  EXPECT_TRUE(hostIsUnpinned()) << "the failed copy left its pages pinned";
}

TEST_F(CopyPinning, AFailedUnpinReachesStreamSynchronize) {
  qvsimInjectFailure("hsaKmtDeregisterMemory", 1, HSAKMT_STATUS_ERROR);
  EXPECT_EQ(copyOnOwnStream(gpu, host), cudaErrorUnknown);
  qvsimClearFailures();
}

} // namespace
