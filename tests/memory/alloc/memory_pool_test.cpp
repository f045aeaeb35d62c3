// Memory pools over the allocators of a simulated GPU: their reservation,
// the refused properties, and the committed blocks that pass between a pool
// and its parent.
#include <gtest/gtest.h>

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

TEST_F(MemoryPoolTest, ReservesDefaultSizeInTheDevicesLargeRegion) {
  auto pool = std::make_unique<MemoryPool>(deviceProps(), false);
  EXPECT_EQ(pool->allocator().size(), 128 * GiB);
  EXPECT_EQ(pool->allocator().base(), parent->base());
  EXPECT_EQ(pool->allocator().unitLog2(), MemoryPool::unitLog2);
  const std::uint64_t address = registry.allocateFromPool(*pool, 1, 1);
  EXPECT_EQ(pool->references(), 2u);
  EXPECT_EQ(registry.getPointerInfo(address).allocator, nullptr);
  registry.free(address);
  EXPECT_EQ(pool->references(), 1u);
  pool->release();
  // The range is the parent's again.
  EXPECT_EQ(parent->reserve(128 * GiB, parent->blockSize()), parent->base());
  parent->unreserve(parent->base());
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
  EXPECT_EQ(parent->reserve(128 * GiB, parent->blockSize()), parent->base());
  parent->unreserve(parent->base());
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
