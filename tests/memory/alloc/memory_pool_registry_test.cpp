// The pool registry over a simulated GPU: default and current pools per key,
// and destruction racing allocation and other destructions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/api_error.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_pool_registry.h"
#include "pool_props.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::SimulatedMemory;

constexpr const char* destroyedText = "Tried to allocate from a mempool that was already destroyed.";

cudaMemLocation device0() {
  cudaMemLocation location{};
  location.type = cudaMemLocationTypeDevice;
  location.id = 0;
  return location;
}

cudaMemPoolProps deviceProps() { return test::deviceProps(std::uint64_t{1} << 30); }

class MemoryPoolRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    memory = &SimulatedMemory::open();
    set = std::make_unique<DeviceAllocators>(memory->device(0));
    memory->device(0).publishAllocators(set.get());
    pools = std::make_unique<MemoryPoolRegistry>();
  }
  void TearDown() override {
    pools.reset();
    memory->device(0).publishAllocators(nullptr);
  }

  /// Whether the range at the base of each parent, medium and large, is
  /// free again (the pool's reservations went back).
  bool parentRangeFree(std::uint64_t size) {
    for (AddressKind kind : {AddressKind::DeviceMedium, AddressKind::DeviceLarge}) {
      MemoryAllocator& parent = set->allocator(kind);
      const std::uint64_t address = parent.reserve(size, parent.blockSize());
      parent.unreserve(address);
      if (address != parent.base()) return false;
    }
    return true;
  }

  SimulatedMemory* memory = nullptr;
  std::unique_ptr<DeviceAllocators> set;
  std::unique_ptr<MemoryPoolRegistry> pools;
  AllocationRegistry allocations;
};

template <typename Call> std::string failureOf(Call&& call) {
  try {
    call();
  } catch (const ApiError& error) {
    return error.what();
  }
  return "no error";
}

TEST_F(MemoryPoolRegistryTest, CurrentPoolFallsBackToTheDefaultOnceDestroyed) {
  MemoryPool& fallback = pools->getDefaultPool(device0(), cudaMemAllocationTypePinned);
  EXPECT_EQ(&pools->getDefaultPool(device0(), cudaMemAllocationTypePinned), &fallback);
  EXPECT_EQ(&pools->getCurrentPool(device0(), cudaMemAllocationTypePinned), &fallback);

  MemoryPool& own = pools->createPool(false, deviceProps());
  pools->setCurrentPool(own, device0(), cudaMemAllocationTypePinned);
  EXPECT_EQ(&pools->getCurrentPool(device0(), cudaMemAllocationTypePinned), &own);
  pools->destroyPool(own);
  EXPECT_EQ(&pools->getCurrentPool(device0(), cudaMemAllocationTypePinned), &fallback);
  // A destroyed pool cannot become current again: the key would then name
  // a pool without memory.
  EXPECT_EQ(failureOf([&] { pools->setCurrentPool(own, device0(), cudaMemAllocationTypePinned); }),
            "Tried to access a mempool that was already destroyed.");
  EXPECT_EQ(failureOf([&] { pools->destroyPool(fallback); }), "Tried to destroy a default mempool.");
}

TEST_F(MemoryPoolRegistryTest, ReleasedPoolIsNeverAllocatedFrom) {
  MemoryPool& pool = pools->createPool(false, deviceProps());
  pools->destroyPool(pool);
  ASSERT_EQ(pool.references(), 0u);
  // The pool allocator is gone; the reference must not bring it back.
  EXPECT_EQ(failureOf([&] { allocations.allocateFromPool(pool, 64, 16); }), destroyedText);
  EXPECT_EQ(pool.references(), 0u);
  EXPECT_TRUE(parentRangeFree(deviceProps().maxSize));
}

TEST_F(MemoryPoolRegistryTest, OutstandingAllocationKeepsADestroyedPool) {
  MemoryPool& pool = pools->createPool(false, deviceProps());
  const std::uint64_t address = allocations.allocateFromPool(pool, 64, 16);
  pools->destroyPool(pool);
  EXPECT_EQ(failureOf([&] { pools->destroyPool(pool); }), "Tried to destroy a mempool that was already destroyed.");
  EXPECT_FALSE(parentRangeFree(deviceProps().maxSize));
  allocations.free(address);
  EXPECT_EQ(pool.references(), 0u);
  EXPECT_TRUE(parentRangeFree(deviceProps().maxSize));
}

// Threads allocate and free while others destroy the pool: each allocation
// either succeeds against a live allocator or is refused, exactly one
// destroy succeeds, and the pool is released once, after the last free.
TEST_F(MemoryPoolRegistryTest, DestroyRacesAllocationAndOtherDestroys) {
  for (int round = 0; round < 20; ++round) {
    MemoryPool& pool = pools->createPool(false, deviceProps());
    std::atomic<bool> go{false};
    std::atomic<int> destroys{0}, refusals{0}, unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
          try {
            allocations.free(allocations.allocateFromPool(pool, 512, 16));
          } catch (const ApiError& error) {
            (std::strcmp(error.what(), destroyedText) == 0 ? refusals : unexpected)++;
          }
        }
      });
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        try {
          pools->destroyPool(pool);
          ++destroys;
        } catch (const ApiError&) {
        }
      });
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(destroys.load(), 1);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(pool.references(), 0u);
    ASSERT_TRUE(parentRangeFree(deviceProps().maxSize)) << "round " << round;
  }
}

} // namespace
} // namespace quorvane
