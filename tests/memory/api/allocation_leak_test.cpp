// Allocation and free leave the registry, the allocators and the simulated
// device memory as they found them; free memory follows the allocations.
#include <cstdint>
#include <vector>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "core/device.h"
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

TEST(AllocationLeaks, AllocateFreeLoopsLeaveEverythingAsItWas) {
  // Warm: the device's set-up and each allocator's first blocks.
  void* warm = nullptr;
  ASSERT_EQ(cudaMalloc(&warm, 16), cudaSuccess);
  ASSERT_EQ(cudaFree(warm), cudaSuccess);
  const std::vector<std::uint64_t> usedBefore = bytesInUse();
  const std::size_t freeBefore = freeDeviceMemory();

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

TEST(AllocationLeaks, FreeMemoryFollowsDeviceAllocations) {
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
