// Memory pools over the allocators of a simulated GPU: the address space they
// borrow as they grow, the blocks they commit, the refused properties, and
// the committed blocks that pass between a pool and its parents.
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
#include "hsakmt/memory.h"
#include "pool_props.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::deviceProps;
using test::SimulatedMemory;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

class MemoryPoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    memory = &SimulatedMemory::open();
    set = std::make_unique<DeviceAllocators>(memory->device(0));
    memory->device(0).publishAllocators(set.get());
    parent = &set->allocator(AddressKind::DeviceLarge);
    medium = &set->allocator(AddressKind::DeviceMedium);
  }
  void TearDown() override { memory->device(0).publishAllocators(nullptr); }

  /// Whether neither parent lends any of its region.
  bool parentsAreFree();

  SimulatedMemory* memory = nullptr;
  std::unique_ptr<DeviceAllocators> set;
  /// The parents of device pools: large allocations borrow from the first,
  /// those up to half its block from the second.
  MemoryAllocator* parent = nullptr;
  MemoryAllocator* medium = nullptr;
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

bool MemoryPoolTest::parentsAreFree() { return regionIsFree(*parent) && regionIsFree(*medium); }

bool holds(const MemoryAllocator& allocator, std::uint64_t address) {
  return address >= allocator.base() && address < allocator.base() + allocator.size();
}

// Each allocation borrows from the parent of its size class: up to half a
// large block the medium allocator's region, beyond it the large one's.
TEST_F(MemoryPoolTest, BorrowsItsParentsRegionOnlyAsItIsUsed) {
  struct Row {
    const char* name;
    std::uint64_t size;
    MemoryAllocator* lender;
    std::uint64_t used;
  };
  const Row rows[] = {
      {"OneByteFromTheMediumParent", 1, medium, 512},
      {"HalfALargeBlockFromTheMediumParent", 32 * MiB, medium, 32 * MiB},
      {"MoreFromTheLargeParent", 32 * MiB + 1, parent, 32 * MiB + 512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
    EXPECT_EQ(pool->maxSize(), 128 * GiB);
    for (MemoryAllocator* allocator : pool->allocators().all())
      EXPECT_EQ(allocator->unitLog2(), MemoryPool::unitLog2);
    EXPECT_TRUE(parentsAreFree()) << "a pool without allocations holds address space";
    const std::uint64_t address = registry.allocateFromPool(*pool, row.size, 1);
    EXPECT_TRUE(holds(*row.lender, address));
    EXPECT_EQ(pool->references(), 2u);
    EXPECT_EQ(registry.getPointerInfo(address).allocator, nullptr);
    EXPECT_EQ(pool->allocators().usedSize(), row.used);
    EXPECT_FALSE(regionIsFree(*row.lender));
    registry.free(address);
    EXPECT_EQ(pool->references(), 1u);
    pool->release();
    EXPECT_TRUE(parentsAreFree());
  }
}

// A pool commits what its allocations need in the blocks of their size
// class, 2 MiB up to half a large block and 64 MiB beyond (the driver's own
// count is the reference), so that many pools, each holding a little, fit
// in a small GPU's memory.
TEST_F(MemoryPoolTest, CommitsTheBlocksOfTheAllocationsSizeClass) {
  struct Row {
    const char* name;
    std::uint64_t size;
    std::uint64_t committed;
  };
  const Row rows[] = {
      {"OneByte", 1, 2 * MiB},
      {"OneMiB", MiB, 2 * MiB},
      {"JustOverAMediumBlock", 2 * MiB + 1, 4 * MiB},
      {"HalfALargeBlock", 32 * MiB, 32 * MiB},
      {"JustOverHalfALargeBlock", 32 * MiB + 1, 64 * MiB},
      {"OverALargeBlock", 100 * MiB, 128 * MiB},
  };
  const HSAuint32 node = memory->device(0).kmtNode;
  auto driverFree = [&] {
    HSAuint64 bytes = 0;
    EXPECT_EQ(hsaKmtAvailableMemory(node, &bytes), HSAKMT_STATUS_SUCCESS);
    return bytes;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
    const HSAuint64 before = driverFree();
    const std::uint64_t address = registry.allocateFromPool(*pool, row.size, 16);
    EXPECT_EQ(before - driverFree(), row.committed);
    EXPECT_EQ(pool->allocators().reservedMemorySize(), row.committed);
    registry.free(address);
    EXPECT_EQ(driverFree(), before) << "the pool keeps no unused block";
    pool->release();
  }
}

// A parent's region used to hold eight pools of the default size, or its
// size over 512 GiB of the largest (two in a device's 1 TiB): the next
// creation failed, and so did the parent's own large allocations. Each row
// creates its pools three times over, serves a small and a large allocation
// from each, each from the parent of its size class, and gives everything
// back.
TEST_F(MemoryPoolTest, ManyPoolsServeAllocationsAtOnce) {
  struct Row {
    const char* name;
    cudaMemLocationType location;
    int allocationType;
    std::uint64_t maxSize;
    AddressKind mediumKind;
    AddressKind largeKind;
  };
  const Row rows[] = {
      {"DeviceDefaultSize", cudaMemLocationTypeDevice, cudaMemAllocationTypePinned, 0, AddressKind::DeviceMedium,
       AddressKind::DeviceLarge},
      {"DeviceLargestSize", cudaMemLocationTypeDevice, cudaMemAllocationTypePinned, 512 * GiB,
       AddressKind::DeviceMedium, AddressKind::DeviceLarge},
      {"PinnedHostLargestSize", cudaMemLocationTypeHost, cudaMemAllocationTypePinned, 512 * GiB,
       AddressKind::HostMedium, AddressKind::HostLarge},
      {"ManagedLargestSize", cudaMemLocationTypeNone, 2, 512 * GiB, AddressKind::ManagedMedium,
       AddressKind::ManagedLarge},
  };
  constexpr int poolCount = 100;
  auto parentOfKind = [&](AddressKind kind) -> MemoryAllocator& {
    if (kind == AddressKind::DeviceLarge || kind == AddressKind::DeviceMedium) return set->allocator(kind);
    return processAllocators().allocator(kind);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaMemPoolProps props = deviceProps(row.maxSize);
    props.location.type = row.location;
    props.allocType = static_cast<cudaMemAllocationType>(row.allocationType);
    // The size of each class's allocations, and its parent.
    const struct {
      std::uint64_t size;
      MemoryAllocator& owner;
    } classes[] = {{4096, parentOfKind(row.mediumKind)}, {64 * MiB, parentOfKind(row.largeKind)}};
    // Reserved ranges count as used in their parent.
    std::uint64_t usedBefore[2];
    for (int c = 0; c < 2; ++c) usedBefore[c] = classes[c].owner.getUsedSize();
    bool refused = false;
    for (int round = 0; round < 3 && !refused; ++round) {
      std::vector<std::unique_ptr<MemoryPool>> pools;
      std::vector<std::uint64_t> addresses;
      for (int i = 0; i < poolCount && !refused; ++i) {
        try {
          pools.push_back(std::make_unique<MemoryPool>(props, false));
          for (const auto& sizeClass : classes) {
            MemoryAllocator& owner = sizeClass.owner;
            addresses.push_back(registry.allocateFromPool(*pools.back(), sizeClass.size, 16));
            EXPECT_TRUE(holds(owner, addresses.back()));
            // The parent still serves allocations of its own.
            owner.free(owner.allocate(owner.blockSize(), 1), owner.blockSize());
          }
        } catch (const ApiError& error) {
          ADD_FAILURE() << "round " << round << ", pool " << i << ": " << error.what();
          refused = true;
        }
      }
      std::set<std::uint64_t> distinct(addresses.begin(), addresses.end());
      EXPECT_EQ(distinct.size(), addresses.size());
      for (std::uint64_t address : addresses) registry.free(address);
      for (auto& pool : pools) pool->release();
      for (int c = 0; c < 2; ++c) EXPECT_EQ(classes[c].owner.getUsedSize(), usedBefore[c]) << "round " << round;
    }
  }
  EXPECT_TRUE(parentsAreFree());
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
  EXPECT_TRUE(parentsAreFree());
}

// A pool still grows to its maximum size and no further, whether an
// allocation exceeds it alone or joins others that fill it, in either size
// class.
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
      {"FilledByMediumAllocations", 2 * block, block / 2, 4, "Insufficient free address space."},
      {"MediumAllocationsInAMaximumRoundedUpToALargeBlock", MiB, MiB, 64, "Insufficient free address space."},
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
    EXPECT_TRUE(parentsAreFree());
  }
}

// The two size classes borrow within one maximum size: what one holds, the
// other cannot grow into, and a refused medium allocation is still served
// in the room the large class has borrowed.
TEST_F(MemoryPoolTest, SizeClassesShareTheMaximumSize) {
  const std::uint64_t block = parent->blockSize();
  struct Step {
    std::uint64_t size;
    /// The parent whose region holds the allocation; null: refused.
    MemoryAllocator* lender;
  };
  const Step steps[] = {
      {block / 2, medium}, {block, parent},      {block, nullptr},
      {block / 2, medium}, {block / 2, nullptr}, {block / 4, nullptr},
  };
  auto pool = std::make_unique<MemoryPool>(deviceProps(2 * block), false);
  std::vector<std::uint64_t> served;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    try {
      served.push_back(registry.allocateFromPool(*pool, steps[i].size, 16));
      ASSERT_NE(steps[i].lender, nullptr) << "served beyond the maximum size";
      EXPECT_TRUE(holds(*steps[i].lender, served.back()));
    } catch (const ApiError& error) {
      EXPECT_EQ(steps[i].lender, nullptr) << error.what();
      EXPECT_STREQ(error.what(), "Insufficient free address space.");
    }
  }
  // Freed room in the large class's range serves a medium allocation that
  // its own class has no room for.
  registry.free(served[1]);
  served.erase(served.begin() + 1);
  served.push_back(registry.allocateFromPool(*pool, block / 2, 16));
  EXPECT_TRUE(holds(*parent, served.back()));
  for (std::uint64_t address : served) registry.free(address);
  pool->release();
  EXPECT_TRUE(parentsAreFree());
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
    // A large allocation: a smaller one comes from the medium parent.
    registry.allocateFromPool(*pool, block, 16);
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
    EXPECT_TRUE(parentsAreFree());
  }
}

/// An allocation of each size class, and the parent it borrows from.
struct PoolSizeClassCase {
  const char* name;
  std::uint64_t size;
  AddressKind lenderKind;
};

const PoolSizeClassCase poolSizeClasses[] = {
    {"Medium", 4096, AddressKind::DeviceMedium},
    {"Large", 64 * MiB, AddressKind::DeviceLarge},
};

TEST_F(MemoryPoolTest, PoolServesParentsCommittedBlockWithoutCommit) {
  for (const PoolSizeClassCase& c : poolSizeClasses) {
    SCOPED_TRACE(c.name);
    MemoryAllocator& lender = set->allocator(c.lenderKind);
    lender.free(lender.allocate(1, 1), 1);
    const long committed = SimulatedMemory::liveAllocations();
    auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
    const std::uint64_t address = registry.allocateFromPool(*pool, c.size, 1);
    EXPECT_TRUE(holds(lender, address));
    EXPECT_EQ(SimulatedMemory::liveAllocations(), committed);
    // The pool keeps no unused block.
    registry.free(address);
    EXPECT_EQ(SimulatedMemory::liveAllocations(), committed - 1);
    pool->release();
    EXPECT_FALSE(lender.isCommitted(0));
  }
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
  EXPECT_TRUE(parentsAreFree());
}

TEST_F(MemoryPoolTest, ReleasedPoolHandsItsBlocksToTheParent) {
  parent->free(parent->allocate(1, 1), 1);
  const long committed = SimulatedMemory::liveAllocations();
  MemoryPool(deviceProps(), false).release();
  EXPECT_TRUE(parent->isCommitted(0));
  parent->allocate(1, 1);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), committed);
}

// The blocks a pool keeps under its release threshold go to the parent of
// their size class with the pool, which serves them without a commit.
TEST_F(MemoryPoolTest, ReleasedPoolHandsKeptBlocksToTheParentOfTheirSizeClass) {
  for (const PoolSizeClassCase& c : poolSizeClasses) {
    SCOPED_TRACE(c.name);
    MemoryAllocator& lender = set->allocator(c.lenderKind);
    auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
    pool->allocators().setReleaseThreshold(c.size);
    registry.free(registry.allocateFromPool(*pool, c.size, 1));
    const long committed = SimulatedMemory::liveAllocations();
    EXPECT_EQ(pool->allocators().reservedMemorySize(), lender.blockSize());
    pool->release();
    EXPECT_TRUE(lender.isCommitted(0));
    lender.allocate(1, 1);
    EXPECT_EQ(SimulatedMemory::liveAllocations(), committed);
  }
}

// Committed blocks pass between a pool and its parent, so a host or managed
// pool backs them as its parent does (managed: shared virtual memory when
// XNACK is on), and each is freed down the path it was made on.
TEST_F(MemoryPoolTest, HostAndManagedPoolsBackBlocksAsTheirParent) {
  struct Case {
    const char* name;
    cudaMemLocationType location;
    int allocationType;
    /// Medium first, as the pool's allocators.
    AddressKind parentKinds[2];
  };
  const Case cases[] = {
      {"ManagedWithoutLocation", cudaMemLocationTypeNone, 2, {AddressKind::ManagedMedium, AddressKind::ManagedLarge}},
      {"ManagedOnTheHost", cudaMemLocationTypeHost, 2, {AddressKind::ManagedMedium, AddressKind::ManagedLarge}},
      {"PinnedOnTheHost", cudaMemLocationTypeHost, cudaMemAllocationTypePinned,
       {AddressKind::HostMedium, AddressKind::HostLarge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cudaMemPoolProps props = deviceProps(64 * GiB);
    props.location.type = c.location;
    props.allocType = static_cast<cudaMemAllocationType>(c.allocationType);
    auto pool = std::make_unique<MemoryPool>(props, false);
    for (int i = 0; i < 2; ++i) {
      const HostMemoryAllocator& from = processAllocators().allocator(c.parentKinds[i]);
      const auto& own = static_cast<HostMemoryAllocator&>(*pool->allocators().all()[i]);
      EXPECT_TRUE(own.flags() == from.flags());
      EXPECT_EQ(own.blockSize(), from.blockSize());
    }
    pool->release();
  }
}

TEST_F(MemoryPoolTest, DevicePoolBacksBlocksAsItsParent) {
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  const MemoryAllocator* parents[] = {medium, parent};
  for (int i = 0; i < 2; ++i) {
    const auto& own = static_cast<DeviceMemoryAllocator&>(*pool->allocators().all()[i]);
    const auto& from = static_cast<const DeviceMemoryAllocator&>(*parents[i]);
    EXPECT_TRUE(own.flags() == from.flags());
    EXPECT_EQ(own.deviceLocalMemory(), from.deviceLocalMemory());
    EXPECT_TRUE(own.fallback() == from.fallback());
    EXPECT_EQ(own.blockSize(), from.blockSize());
  }
  pool->release();
}

} // namespace
} // namespace quorvane
