// Copies that pin pageable memory in place, run through a stand-in copy
// kernel (a host node) that this program installs as the device library:
// pin and unpin failures reach the stream, and no failure leaves memory
// pinned. The program replaces device 0's library, so it stands alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <vector>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>
#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "copy_test_memory.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "context/device_seams.h"
#include "engine/kernel_launch_node.h"
#include "engine/node.h"
#include "engine/scheduler.h"
#include "engine/shared_page_pins.h"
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
    Gate* const gate = holdAt;
    launch.node->makeHost().function = [=](const quorvane::Graph::HostFnArgs&) {
      if (fail) throw quorvane::ApiError(cudaErrorLaunchFailure, "%s", "stand-in kernel failed");
      if (gate) gate->pass();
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
                                             std::uint32_t, std::uint64_t, std::uint8_t, quorvane::AmdSwizzleMode,
                                             bool) const override {
    return {};
  }
  quorvane::KernelLaunchNode fillMemory(quorvane::Stream&, quorvane::KernelArgsLoc, void*, std::uint32_t,
                                        std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                        std::uint64_t) const override {
    return {};
  }
  quorvane::TrapHandlerCode trapHandlerCode() const override { return {nullptr, 0}; }
  bool checkTiledCopy(const quorvane::Device&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint64_t, std::uint8_t, quorvane::AmdSwizzleMode) const override {
    return true;
  }
  std::uint64_t tiledSurfaceBytes(const quorvane::Device&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t,
                                  quorvane::AmdSwizzleMode) const override {
    return 0;
  }

  /// Holds a copy step until the test opens it; bounded, so that a test that
  /// never opens it still ends.
  struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};

    void pass() {
      entered = true;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!open && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool awaitEntered() const {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!entered && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return entered;
    }
  };

  mutable bool failNext = false;
  /// When set, copies planned from now on pass it.
  mutable Gate* holdAt = nullptr;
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
    standIn.holdAt = nullptr;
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

  quorvane::MemoryDevice& deviceMemory() { return *quorvane::LibraryContext::get(false)->devices[0]->memory; }

  /// The first page boundary inside the pageable buffer, which the cases
  /// below count their offsets from.
  std::uint64_t firstPage() const { return quorvane::pageUp(reinterpret_cast<std::uint64_t>(host)); }

  /// Whether the driver holds every page of [offset, offset + size) from
  /// the first page registered: it refuses to register any of them again.
  bool pagesArePinned(std::uint64_t offset, std::uint64_t size) {
    const quorvane::PageSpan span = quorvane::pageSpanOf(firstPage() + offset, size);
    for (std::uint64_t page = span.start; page < span.start + span.size; page += quorvane::pageSize) {
      try {
        quorvane::pinHostMemory(page, quorvane::pageSize, deviceMemory(), quorvane::HostMemoryFlags{});
      } catch (...) {
        continue;
      }
      quorvane::unpinHostMemory(page);
      return false;
    }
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

struct PinRange {
  std::uint64_t offset;
  std::uint64_t size;
};

struct SharedPinCase {
  const char* name;
  PinRange first;
  PinRange second;
};

constexpr std::uint64_t KiB = 1024;

const SharedPinCase sharedPinCases[] = {
    {"the same range", {0, 1024 * KiB}, {0, 1024 * KiB}},
    {"the second inside the first", {0, 2048 * KiB}, {64 * KiB + 10, 100 * KiB}},
    {"the second around the first", {1024 * KiB, 256 * KiB}, {512 * KiB + 3, 1024 * KiB}},
    {"partly overlapping", {0, 1024 * KiB}, {512 * KiB, 1024 * KiB}},
    {"two ranges in one page", {16, 100}, {2000, 100}},
    {"ranges meeting in a page", {0, 1024 * KiB + 10}, {1024 * KiB + 20, 512 * KiB}},
    {"apart", {0, 64 * KiB}, {1024 * KiB, 64 * KiB}},
};

// Copies on two streams may pin the same pages at once: the second pin
// shares the first's registration, and the pages stay pinned until the last
// of them unpins.
TEST_F(CopyPinning, PinsOfOverlappingRangesAreSharedUntilTheLastUnpins) {
  quorvane::SharedPagePins& pins = quorvane::SharedPagePins::process();
  for (const SharedPinCase& row : sharedPinCases) {
    SCOPED_TRACE(row.name);
    const auto first = pins.pin(firstPage() + row.first.offset, row.first.size, deviceMemory());
    quorvane::SharedPagePins::Holding second;
    ASSERT_NO_THROW(second = pins.pin(firstPage() + row.second.offset, row.second.size, deviceMemory()));
    EXPECT_TRUE(pagesArePinned(row.first.offset, row.first.size));
    EXPECT_TRUE(pagesArePinned(row.second.offset, row.second.size));
    pins.unpin(first);
    EXPECT_TRUE(pagesArePinned(row.second.offset, row.second.size)) << "the first unpin took the second's pages";
    pins.unpin(second);
    EXPECT_EQ(pins.registrationCount(), 0u);
    EXPECT_TRUE(hostIsUnpinned());
  }
}

// A pin that fails part-way keeps what others hold and registers nothing
// for good.
TEST_F(CopyPinning, APinFailingPartWayReleasesOnlyItsOwnPages) {
  quorvane::SharedPagePins& pins = quorvane::SharedPagePins::process();
  const auto held = pins.pin(firstPage() + 256 * KiB, 256 * KiB, deviceMemory());
  // The second pin registers the gap below the held range, then fails on
  // the gap above it.
  qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 2, HSAKMT_STATUS_ERROR);
  EXPECT_THROW(pins.pin(firstPage(), 1024 * KiB, deviceMemory()), quorvane::ApiError);
  qvsimClearFailures();
  EXPECT_EQ(pins.registrationCount(), 1u);
  EXPECT_TRUE(pagesArePinned(256 * KiB, 256 * KiB));
  EXPECT_FALSE(pagesArePinned(0, 4 * KiB)) << "the failed pin left its first gap registered";
  pins.unpin(held);
  EXPECT_TRUE(hostIsUnpinned());
}

// While a copy on one stream holds the pages pinned (its copy step waits),
// another thread copies the same pages on another stream: that copy pins
// them too and completes. A copy that pins returns once it has unpinned, so
// only copies from two threads overlap like this.
TEST_F(CopyPinning, ACopyOnAnotherThreadPinsPagesThatACopyHoldsPinned) {
  TestMemory extra;
  auto* otherGpu = static_cast<std::uint8_t*>(extra.allocate(MemoryKind::device, bytes));
  for (std::size_t i = 0; i < bytes; ++i) host[i] = static_cast<std::uint8_t>(i * 5);
  cudaStream_t streams[2] = {};
  for (cudaStream_t& stream : streams)
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  StandInLibrary::Gate gate;
  standIn.holdAt = &gate;
  cudaError_t heldResult = cudaErrorUnknown;
  std::thread holder([&] {
    heldResult = cudaMemcpyAsync(gpu, host, bytes, cudaMemcpyHostToDevice, streams[0]);
    if (heldResult == cudaSuccess) heldResult = cudaStreamSynchronize(streams[0]);
  });
  const bool entered = gate.awaitEntered();
  standIn.holdAt = nullptr;
  cudaError_t otherResult = cudaMemcpyAsync(otherGpu, host, bytes, cudaMemcpyHostToDevice, streams[1]);
  if (otherResult == cudaSuccess) otherResult = cudaStreamSynchronize(streams[1]);
  gate.open = true;
  holder.join();
  ASSERT_TRUE(entered) << "the first copy never reached its copy step";
  EXPECT_EQ(otherResult, cudaSuccess);
  EXPECT_EQ(heldResult, cudaSuccess);
  EXPECT_EQ(std::memcmp(gpu, host, bytes), 0);
  EXPECT_EQ(std::memcmp(otherGpu, host, bytes), 0);
  EXPECT_TRUE(hostIsUnpinned());
  for (cudaStream_t stream : streams) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// Two threads copy overlapping parts of one pageable buffer at once, each
// on its own stream and each pinning the pages in place: every copy succeeds
// and moves the right bytes.
TEST_F(CopyPinning, TwoThreadsCopyTheSamePageableBufferAtOnce) {
  struct Row {
    const char* name;
    PinRange first;
    PinRange second;
  };
  const std::uint64_t half = (bytes - 4 * KiB) / 2;
  const Row rows[] = {
      {"the same bytes", {0, 2 * half}, {0, 2 * half}},
      {"overlapping parts", {0, half + 100 * KiB}, {half - 100 * KiB, half + 100 * KiB}},
      {"halves sharing a page", {0, half + 100}, {half + 100, half - 100}},
  };
  TestMemory extra;
  std::uint8_t* targets[2] = {gpu, static_cast<std::uint8_t*>(extra.allocate(MemoryKind::device, bytes))};
  cudaStream_t streams[2] = {};
  for (cudaStream_t& stream : streams)
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  std::uint8_t* const page = host + (firstPage() - reinterpret_cast<std::uint64_t>(host));
  std::vector<std::uint8_t> expected(bytes - 4 * KiB);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PinRange ranges[2] = {row.first, row.second};
    for (int round = 0; round < 10; ++round) {
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 13 + round);
      std::memcpy(page, expected.data(), expected.size());
      // Both threads copy to the device, then (once both are done) back
      // into the pageable buffer, each to its own range.
      auto bothAtOnce = [&](cudaMemcpyKind kind) {
        cudaError_t results[2] = {cudaErrorUnknown, cudaErrorUnknown};
        auto copy = [&](int s) {
          std::uint8_t* pageable = page + ranges[s].offset;
          results[s] = kind == cudaMemcpyHostToDevice
                           ? cudaMemcpyAsync(targets[s], pageable, ranges[s].size, kind, streams[s])
                           : cudaMemcpyAsync(pageable, targets[s], ranges[s].size, kind, streams[s]);
          if (results[s] == cudaSuccess) results[s] = cudaStreamSynchronize(streams[s]);
        };
        std::thread second(copy, 1);
        copy(0);
        second.join();
        return results[0] == cudaSuccess && results[1] == cudaSuccess;
      };
      ASSERT_TRUE(bothAtOnce(cudaMemcpyHostToDevice)) << "round " << round;
      for (int s = 0; s < 2; ++s)
        ASSERT_EQ(std::memcmp(targets[s], page + ranges[s].offset, ranges[s].size), 0)
            << "stream " << s << ", round " << round;
      std::memset(page, 0, expected.size());
      ASSERT_TRUE(bothAtOnce(cudaMemcpyDeviceToHost)) << "round " << round;
      const std::uint64_t end = row.second.offset + row.second.size;
      ASSERT_EQ(std::memcmp(page, expected.data(), end), 0) << "round " << round;
    }
    EXPECT_TRUE(hostIsUnpinned());
  }
  for (cudaStream_t stream : streams) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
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
