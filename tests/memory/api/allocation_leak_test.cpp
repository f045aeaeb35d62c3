// Allocation and free leave the registry, the allocators and the simulated
// device memory as they found them; free memory follows the allocations.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "context/device.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "memory/process_allocators.h"
#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

/// Bytes each allocator has handed out, in one vector.
std::vector<std::uint64_t> bytesInUse() {
  std::vector<std::uint64_t> used;
  auto add = [&used](MemoryAllocator& allocator) {
    used.push_back(allocator.getReservedMemorySize() - allocator.getUnusedCommittedSize());
  };
  Device& device = *LibraryContext::get(true)->devices.at(0);
  for (AddressKind kind : {AddressKind::DeviceSmall, AddressKind::DeviceMedium, AddressKind::DeviceLarge})
    add(device.allocators->allocator(kind));
  for (AddressKind kind : ProcessAllocators::kinds) add(processAllocators().allocator(kind));
  return used;
}

std::size_t freeDeviceMemory() {
  std::size_t free = 0;
  EXPECT_EQ(cudaMemGetInfo(&free, nullptr), cudaSuccess);
  return free;
}

/// Warm (the device's set-up and each allocator's first blocks), then what
/// the allocators and the device hold, for the test to compare against.
class AllocationLeaks : public ::testing::Test {
protected:
  void SetUp() override {
    void* warm = nullptr;
    ASSERT_EQ(cudaMalloc(&warm, 16), cudaSuccess);
    ASSERT_EQ(cudaFree(warm), cudaSuccess);
    usedBefore = bytesInUse();
    freeBefore = freeDeviceMemory();
  }

  std::vector<std::uint64_t> usedBefore;
  std::size_t freeBefore = 0;
};

TEST_F(AllocationLeaks, AllocateFreeLoopsLeaveEverythingAsItWas) {

  using Allocate = cudaError_t (*)(void**, size_t);
  using Free = cudaError_t (*)(void*);
  struct Kind {
    const char* name;
    Allocate allocate;
    Free free;
  };
  const Kind kinds[] = {
      {"Device", [](void** p, size_t n) { return cudaMalloc(p, n); }, cudaFree},
      {"Host", [](void** p, size_t n) { return cudaMallocHost(p, n); }, cudaFreeHost},
      {"Managed", [](void** p, size_t n) { return cudaMallocManaged(p, n, cudaMemAttachGlobal); }, cudaFree},
      {"Pitched",
       [](void** p, size_t n) {
         size_t pitch;
         return cudaMallocPitch(p, &pitch, n / 4, 4);
       },
       cudaFree},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int round = 0; round < 3; ++round) {
      std::vector<void*> live;
      for (size_t size : {size_t{256}, size_t{64} << 10, size_t{4} << 20})
        for (int i = 0; i < 8; ++i) {
          void* p = nullptr;
          ASSERT_EQ(kind.allocate(&p, size + i), cudaSuccess);
          live.push_back(p);
        }
      for (void* p : live) ASSERT_EQ(kind.free(p), cudaSuccess);
      for (void* p : live) EXPECT_FALSE(isRecorded(p));
    }
  }
  EXPECT_EQ(bytesInUse(), usedBefore);
  EXPECT_EQ(freeDeviceMemory(), freeBefore);
}

TEST_F(AllocationLeaks, ThreadsAllocatingAtOnceGetDisjointMemoryAndLeaveNothing) {
  // Each thread stamps its memory and checks the stamp after the others had
  // a chance to write: memory handed to two threads at once shows. Trims and
  // memory queries run meanwhile, as another thread of a program may do.
  std::atomic<bool> done{false};
  std::atomic<int> overlaps{0}, failures{0};
  std::vector<std::thread> threads;
  for (std::uint64_t id = 1; id <= 8; ++id) {
    threads.emplace_back([&, id] {
      const std::size_t sizes[] = {256, std::size_t{64} << 10, std::size_t{4} << 20, 1000};
      for (int i = 0; i < 2000; ++i) {
        void* p = nullptr;
        if (cudaMalloc(&p, sizes[(i + id) % 4]) != cudaSuccess) {
          ++failures;
          continue;
        }
        auto* stamp = static_cast<volatile std::uint64_t*>(p);
        *stamp = id;
        std::this_thread::yield();
        if (*stamp != id) ++overlaps;
        if (cudaFree(p) != cudaSuccess) ++failures;
      }
    });
  }
  std::thread trimming([&] {
    Device& device = *LibraryContext::get(true)->devices.at(0);
    while (!done) {
      device.allocators->allocator(AddressKind::DeviceSmall).releaseUnusedBlocks();
      freeDeviceMemory();
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  done = true;
  trimming.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bytesInUse(), usedBefore);
  EXPECT_EQ(freeDeviceMemory(), freeBefore);
}

TEST_F(AllocationLeaks, FreeMemoryFollowsDeviceAllocations) {
  constexpr std::size_t size = std::size_t{64} << 20;
  const std::size_t before = freeDeviceMemory();
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess);
  EXPECT_LE(freeDeviceMemory(), before - size);
  void* host = nullptr;
  ASSERT_EQ(cudaMallocHost(&host, size), cudaSuccess);
  const std::size_t withHost = freeDeviceMemory();
  ASSERT_EQ(cudaFreeHost(host), cudaSuccess);
  EXPECT_EQ(freeDeviceMemory(), withHost) << "host memory is not device memory";
  ASSERT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(freeDeviceMemory(), before);
}

} // namespace
} // namespace quorvane::test
