// Memory pools over the allocators of a simulated GPU: the address space they
// borrow as they grow, the refused properties, and the committed blocks that
// pass between a pool and its parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/api_error.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/device_memory_allocator.h"
#include "memory/host_memory_allocator.h"
#include "memory/memory_pool.h"
#include "memory/process_allocators.h"
#include "pool_props.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::deviceProps;
using test::SimulatedMemory;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

class MemoryPoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    memory = &SimulatedMemory::open();
    set = std::make_unique<DeviceAllocators>(memory->device(0));
    memory->device(0).publishAllocators(set.get());
    parent = &set->allocator(AddressKind::DeviceLarge);
  }
  void TearDown() override { memory->device(0).publishAllocators(nullptr); }

  SimulatedMemory* memory = nullptr;
  std::unique_ptr<DeviceAllocators> set;
  MemoryAllocator* parent = nullptr;
  AllocationRegistry registry;
};

/// Whether the parent's whole region can be reserved: no pool holds any of
/// it.
bool regionIsFree(MemoryAllocator& parent) {
  try {
    parent.unreserve(parent.reserve(parent.size(), parent.blockSize()));
    return true;
  } catch (const ApiError&) {
    return false;
  }
}

TEST_F(MemoryPoolTest, BorrowsItsParentsRegionOnlyAsItIsUsed) {
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  EXPECT_EQ(pool->maxSize(), 128 * GiB);
  EXPECT_EQ(pool->allocator().unitLog2(), MemoryPool::unitLog2);
  EXPECT_TRUE(regionIsFree(*parent)) << "a pool without allocations holds address space";
  const std::uint64_t address = registry.allocateFromPool(*pool, 1, 1);
  EXPECT_GE(address, parent->base());
  EXPECT_LT(address, parent->base() + parent->size());
  EXPECT_EQ(pool->references(), 2u);
  EXPECT_EQ(registry.getPointerInfo(address).allocator, nullptr);
  EXPECT_EQ(pool->allocator().getUsedSize(), 512u);
  EXPECT_FALSE(regionIsFree(*parent));
  registry.free(address);
  EXPECT_EQ(pool->references(), 1u);
  pool->release();
  EXPECT_TRUE(regionIsFree(*parent));
}

// A parent's region used to hold eight pools of the default size, or its
// size over 512 GiB of the largest (two in a device's 1 TiB): the next
// creation failed, and so did the parent's own large allocations. Each row
// creates its pools three times over, serves an allocation from each, and
// gives everything back.
TEST_F(MemoryPoolTest, ManyPoolsServeAllocationsAtOnce) {
  struct Row {
    const char* name;
    cudaMemLocationType location;
    int allocationType;
    std::uint64_t maxSize;
    AddressKind parentKind;
  };
  const Row rows[] = {
      {"DeviceDefaultSize", cudaMemLocationTypeDevice, cudaMemAllocationTypePinned, 0, AddressKind::DeviceLarge},
      {"DeviceLargestSize", cudaMemLocationTypeDevice, cudaMemAllocationTypePinned, 512 * GiB,
       AddressKind::DeviceLarge},
      {"PinnedHostLargestSize", cudaMemLocationTypeHost, cudaMemAllocationTypePinned, 512 * GiB,
       AddressKind::HostLarge},
      {"ManagedLargestSize", cudaMemLocationTypeNone, 2, 512 * GiB, AddressKind::ManagedLarge},
  };
  constexpr int poolCount = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaMemPoolProps props = deviceProps(row.maxSize);
    props.location.type = row.location;
    props.allocType = static_cast<cudaMemAllocationType>(row.allocationType);
    MemoryAllocator& owner = row.parentKind == AddressKind::DeviceLarge
                                 ? *parent
                                 : static_cast<MemoryAllocator&>(processAllocators().allocator(row.parentKind));
    // Reserved ranges count as used in their parent.
    const std::uint64_t usedBefore = owner.getUsedSize();
    bool refused = false;
    for (int round = 0; round < 3 && !refused; ++round) {
      std::vector<std::unique_ptr<MemoryPool>> pools;
      std::vector<std::uint64_t> addresses;
      for (int i = 0; i < poolCount && !refused; ++i) {
        try {
          pools.push_back(std::make_unique<MemoryPool>(props, false));
          addresses.push_back(registry.allocateFromPool(*pools.back(), 4096, 16));
          EXPECT_GE(addresses.back(), owner.base());
          EXPECT_LT(addresses.back(), owner.base() + owner.size());
          // The parent still serves allocations of its own.
          owner.free(owner.allocate(owner.blockSize(), 1), owner.blockSize());
        } catch (const ApiError& error) {
          ADD_FAILURE() << "round " << round << ", pool " << i << ": " << error.what();
          refused = true;
        }
      }
      std::set<std::uint64_t> distinct(addresses.begin(), addresses.end());
      EXPECT_EQ(distinct.size(), addresses.size());
      for (std::uint64_t address : addresses) registry.free(address);
      for (auto& pool : pools) pool->release();
      EXPECT_EQ(owner.getUsedSize(), usedBefore) << "round " << round;
    }
  }
  EXPECT_TRUE(regionIsFree(*parent));
}

// A pool per thread, all growing at once while the parent serves its own
// allocations: the ranges they borrow never overlap, and all come back.
TEST_F(MemoryPoolTest, PoolsGrowingOnSeveralThreadsBorrowDisjointRanges) {
  const std::uint64_t block = parent->blockSize();
  constexpr int threadCount = 8, allocationsPerThread = 12;
  struct Served {
    std::uint64_t address;
    std::uint64_t size;
  };
  std::vector<std::vector<Served>> served(threadCount + 1);
  std::vector<std::unique_ptr<MemoryPool>> pools;
  for (int t = 0; t < threadCount; ++t) pools.push_back(std::make_unique<MemoryPool>(deviceProps(), false));
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t <= threadCount; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < allocationsPerThread; ++i) {
        // Sizes that outgrow what each pool has borrowed every few steps.
        const std::uint64_t size = (i % 4 + 1) * block / 2;
        try {
          const std::uint64_t address = t < threadCount ? registry.allocateFromPool(*pools[t], size, 16)
                                                        : parent->allocate(size, 1);
          served[t].push_back({address, size});
        } catch (const ApiError&) {
          ++failures;
        }
      }
    });
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<Served> all;
  for (const auto& list : served) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end(), [](const Served& a, const Served& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_LE(all[i - 1].address + all[i - 1].size, all[i].address) << "overlap at " << all[i].address;

  for (int t = 0; t < threadCount; ++t)
    for (const Served& allocation : served[t]) registry.free(allocation.address);
  for (const Served& allocation : served[threadCount]) parent->free(allocation.address, allocation.size);
  for (auto& pool : pools) pool->release();
  EXPECT_TRUE(regionIsFree(*parent));
}

// A pool still grows to its maximum size and no further, whether an
// allocation exceeds it alone or joins others that fill it.
TEST_F(MemoryPoolTest, GrowsToItsMaximumSizeAndNoFurther) {
  const std::uint64_t block = parent->blockSize();
  struct Row {
    const char* name;
    std::uint64_t maxSize;
    std::uint64_t allocationSize;
    /// Allocations served before the refusal.
    std::size_t served;
    const char* refusal;
  };
  const Row rows[] = {
      {"FilledBlockByBlock", 4 * block, block, 4, "Insufficient free address space."},
      {"FilledByGrowingAllocations", 14 * block, 2 * block, 7, "Insufficient free address space."},
      {"MaximumRoundedUpToABlock", block + 1, block, 2, "Insufficient free address space."},
      {"AllocationBeyondTheMaximum", 4 * block, 4 * block + 1, 0,
       "Requested allocation size exceeds total address space size."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = std::make_unique<MemoryPool>(deviceProps(row.maxSize), false);
    std::vector<std::uint64_t> served;
    std::string refusal = "none";
    for (;;) {
      try {
        served.push_back(registry.allocateFromPool(*pool, row.allocationSize, 16));
      } catch (const ApiError& error) {
        EXPECT_EQ(error.code, cudaErrorMemoryAllocation);
        refusal = error.what();
        break;
      }
      if (served.size() > row.served) break;
    }
    EXPECT_EQ(served.size(), row.served);
    EXPECT_EQ(refusal, row.refusal);
    EXPECT_EQ(pool->references(), 1 + served.size()) << "a refusal kept its reference";
    for (std::uint64_t address : served) registry.free(address);
    pool->release();
    EXPECT_TRUE(regionIsFree(*parent));
  }
}

// When the parent has no room for the doubled range a growing pool asks
// for, the pool takes what the allocation needs; when it has not even that,
// the parent's refusal is the allocation's.
TEST_F(MemoryPoolTest, GrowthIntoAFullParentTakesWhatTheAllocationNeeds) {
  const std::uint64_t block = parent->blockSize();
  const std::uint64_t taken = parent->reserve(parent->size() - 3 * block, block);
  ASSERT_EQ(taken, parent->base());
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  std::vector<std::uint64_t> served;
  for (int i = 0; i < 3; ++i) served.push_back(registry.allocateFromPool(*pool, block, 16));
  try {
    registry.allocateFromPool(*pool, 1, 16);
    ADD_FAILURE() << "the full parent lent more";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorMemoryAllocation);
    EXPECT_STREQ(error.what(), "Insufficient free address space.");
  }
  for (std::uint64_t address : served) registry.free(address);
  pool->release();
  parent->unreserve(taken);
  EXPECT_TRUE(regionIsFree(*parent));
}

struct RefusedPoolCase {
  const char* name;
  void (*change)(cudaMemPoolProps&);
  cudaError code;
  const char* message;
};

const RefusedPoolCase refusedPools[] = {
    {"TooLarge", [](cudaMemPoolProps& p) { p.maxSize = 512 * GiB + 1; }, cudaErrorInvalidValue,
     "Passed maxSize should be at most 512 GiB."},
    {"NoAllocationType", [](cudaMemPoolProps& p) { p.allocType = cudaMemAllocationTypeInvalid; },
     cudaErrorInvalidValue, "Passed allocation type is invalid"},
    {"NoLocationWithPinned", [](cudaMemPoolProps& p) { p.location.type = cudaMemLocationTypeNone; },
     cudaErrorInvalidValue, "cudaMemLocationTypeNone should be paired with a managed memory pool"},
    {"PinnedHostWithIpc",
     [](cudaMemPoolProps& p) {
       p.location.type = cudaMemLocationTypeHost;
       p.handleTypes = cudaMemHandleTypePosixFileDescriptor;
     },
     cudaErrorInvalidValue, "IPC is not supported on a pinned host memory pool."},
    {"DeviceWithManaged", [](cudaMemPoolProps& p) { p.allocType = static_cast<cudaMemAllocationType>(2); },
     cudaErrorInvalidValue, "cudaMemLocationTypeDevice can't be paired with cudaMemAllocationTypeManaged"},
    {"UnknownDevice", [](cudaMemPoolProps& p) { p.location.id = 5; }, cudaErrorInvalidDevice,
     "Device ID 5 is out of range (1 devices)"},
    {"NumaNode", [](cudaMemPoolProps& p) { p.location.type = cudaMemLocationTypeHostNuma; }, cudaErrorNotSupported,
     "Numa nodes are not supported yet"},
};

TEST_F(MemoryPoolTest, RefusedPropertiesReserveNothing) {
  for (const RefusedPoolCase& c : refusedPools) {
    SCOPED_TRACE(c.name);
    cudaMemPoolProps props = deviceProps();
    c.change(props);
    try {
      MemoryPool pool(props, false);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(parent->reserve(parent->blockSize(), parent->blockSize()), parent->base());
    parent->unreserve(parent->base());
  }
}

TEST_F(MemoryPoolTest, PoolServesParentsCommittedBlockWithoutCommit) {
  parent->free(parent->allocate(1, 1), 1);
  const long committed = SimulatedMemory::liveAllocations();
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  const std::uint64_t address = registry.allocateFromPool(*pool, 4096, 1);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), committed);
  // The pool keeps no unused block.
  registry.free(address);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), committed - 1);
  pool->release();
  EXPECT_FALSE(parent->isCommitted(0));
}

TEST_F(MemoryPoolTest, FreeWhoseBlockReleaseFailsStillDropsItsPoolReference) {
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  const std::uint64_t address = registry.allocateFromPool(*pool, 4096, 1);
  ASSERT_EQ(pool->references(), 2u);
  // The pool keeps no unused block: the free releases the one it used.
  qvsimInjectFailure("hsaKmtUnmapMemoryToGPU", 1, HSAKMT_STATUS_ERROR);
  EXPECT_THROW(registry.free(address), ApiError);
  qvsimClearFailures();
  EXPECT_EQ(registry.getPointerInfo(address).size, 0u);
  // A reference kept by the failed free would keep the pool's range from
  // its parent for good.
  EXPECT_EQ(pool->references(), 1u);
  pool->release();
  EXPECT_TRUE(regionIsFree(*parent));
}

TEST_F(MemoryPoolTest, ReleasedPoolHandsItsBlocksToTheParent) {
  parent->free(parent->allocate(1, 1), 1);
  const long committed = SimulatedMemory::liveAllocations();
  MemoryPool(deviceProps(), false).release();
  EXPECT_TRUE(parent->isCommitted(0));
  parent->allocate(1, 1);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), committed);
}

// Committed blocks pass between a pool and its parent, so a host or managed
// pool backs them as its parent does (managed: shared virtual memory when
// XNACK is on), and each is freed down the path it was made on.
TEST_F(MemoryPoolTest, HostAndManagedPoolsBackBlocksAsTheirParent) {
  struct Case {
    const char* name;
    cudaMemLocationType location;
    int allocationType;
    AddressKind parentKind;
  };
  const Case cases[] = {
      {"ManagedWithoutLocation", cudaMemLocationTypeNone, 2, AddressKind::ManagedLarge},
      {"ManagedOnTheHost", cudaMemLocationTypeHost, 2, AddressKind::ManagedLarge},
      {"PinnedOnTheHost", cudaMemLocationTypeHost, cudaMemAllocationTypePinned, AddressKind::HostLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cudaMemPoolProps props = deviceProps(64 * GiB);
    props.location.type = c.location;
    props.allocType = static_cast<cudaMemAllocationType>(c.allocationType);
    auto pool = std::make_unique<MemoryPool>(props, false);
    const auto& parentFlags = processAllocators().allocator(c.parentKind).flags();
    EXPECT_TRUE(static_cast<HostMemoryAllocator&>(pool->allocator()).flags() == parentFlags);
    pool->release();
  }
}

TEST_F(MemoryPoolTest, DevicePoolBacksBlocksAsItsParent) {
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  const auto& own = static_cast<DeviceMemoryAllocator&>(pool->allocator());
  const auto& from = static_cast<DeviceMemoryAllocator&>(*parent);
  EXPECT_TRUE(own.flags() == from.flags());
  EXPECT_EQ(own.deviceLocalMemory(), from.deviceLocalMemory());
  EXPECT_TRUE(own.fallback() == from.fallback());
  pool->release();
}

} // namespace
} // namespace quorvane
