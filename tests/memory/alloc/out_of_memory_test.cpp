// Out of memory in the region allocators: with and without collection, on a
// simulated GPU with 96 MiB of memory; what a collection takes back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "memory/device_allocators.h"
#include "memory/process_allocators.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::ScopedEnv;
using test::SimulatedMemory;

constexpr std::uint64_t MiB = 1 << 20;

class OutOfMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    memory = &SimulatedMemory::open("gpu mem=96M");
    // Host collection only runs once the library context has started.
    LibraryContext::get(true);
    qvsimClearFailures();
  }
  void TearDown() override {
    qvsimClearFailures();
    memory->device(0).publishAllocators(nullptr);
  }

  /// Builds the device's set with `collect` as VELDO_ALLOC_OOM_GC and
  /// publishes it, as the device's lazy set-up does.
  std::unique_ptr<DeviceAllocators> buildSet(const char* collect) {
    ScopedEnv setting("VELDO_ALLOC_OOM_GC", collect);
    auto set = std::make_unique<DeviceAllocators>(memory->device(0));
    memory->device(0).publishAllocators(set.get());
    return set;
  }

  /// What the next device allocation of the platform returns.
  static HSAKMT_STATUS probeAllocation(std::uint32_t node) {
    void* address = nullptr;
    HsaMemFlags flags{};
    HSAKMT_STATUS status = hsaKmtAllocMemory(node, 4096, flags, &address);
    if (status == HSAKMT_STATUS_SUCCESS) hsaKmtFreeMemory(address, 4096);
    return status;
  }

  SimulatedMemory* memory = nullptr;
};

struct ExhaustionCase {
  const char* name;
  const char* collect;
  bool succeeds;
};

const ExhaustionCase exhaustionCases[] = {
    {"WithoutCollection", "0", false},
    {"CollectionReleasesAnotherAllocatorsBlock", "1", true},
};

TEST_F(OutOfMemoryTest, DeviceMemoryHeldUnusedByAnotherAllocator) {
  for (const ExhaustionCase& c : exhaustionCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DeviceAllocators> set = buildSet(c.collect);
    MemoryAllocator& large = set->allocator(AddressKind::DeviceLarge);
    MemoryAllocator& medium = set->allocator(AddressKind::DeviceMedium);
    // 64 MiB stay committed but unused in the large region.
    large.free(large.allocate(64 * MiB, 1), 64 * MiB);
    const long before = SimulatedMemory::liveAllocations();
    try {
      medium.free(medium.allocate(48 * MiB, 1), 48 * MiB);
      EXPECT_TRUE(c.succeeds);
      EXPECT_FALSE(large.isCommitted(0));
    } catch (const ApiError& error) {
      EXPECT_FALSE(c.succeeds);
      EXPECT_EQ(error.code, cudaErrorMemoryAllocation);
      EXPECT_STREQ(error.what(), "Device memory exhausted");
      EXPECT_TRUE(large.isCommitted(0));
      EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
    }
  }
}

struct AttemptCase {
  const char* name;
  AddressKind kind;
  const char* collect;
  /// hsaKmtAllocMemory calls from now that report out of memory.
  std::vector<unsigned> failingCalls;
  const char* error;
  /// The next platform allocation after the attempt: a failure still due
  /// shows how many attempts were made.
  HSAKMT_STATUS probe;
};

const AttemptCase attemptCases[] = {
    {"DeviceOneAttemptWithoutCollection", AddressKind::DeviceSmall, "0", {1, 2}, "Device memory exhausted",
     HSAKMT_STATUS_NO_MEMORY},
    {"DeviceRetrySucceeds", AddressKind::DeviceSmall, "1", {1}, nullptr, HSAKMT_STATUS_SUCCESS},
    {"DeviceTwoAttemptsWithCollection", AddressKind::DeviceSmall, "1", {1, 2, 3}, "Device memory exhausted",
     HSAKMT_STATUS_NO_MEMORY},
    {"HostOneAttemptWithoutCollection", AddressKind::HostCoherent, "0", {1, 2}, "Host memory exhausted",
     HSAKMT_STATUS_NO_MEMORY},
    {"HostRetrySucceeds", AddressKind::HostCoherent, "1", {1}, nullptr, HSAKMT_STATUS_SUCCESS},
    {"HostTwoAttemptsWithCollection", AddressKind::HostCoherent, "1", {1, 2, 3}, "Host memory exhausted",
     HSAKMT_STATUS_NO_MEMORY},
};

TEST_F(OutOfMemoryTest, RetriesOnceOnlyWithCollection) {
  for (const AttemptCase& c : attemptCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DeviceAllocators> set = buildSet(c.collect);
    for (unsigned call : c.failingCalls) qvsimInjectFailure("hsaKmtAllocMemory", call, HSAKMT_STATUS_NO_MEMORY);
    try {
      set->allocator(c.kind).allocate(1, 1);
      EXPECT_EQ(c.error, nullptr);
    } catch (const ApiError& error) {
      ASSERT_NE(c.error, nullptr) << error.what();
      EXPECT_EQ(error.code, cudaErrorMemoryAllocation);
      EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_EQ(probeAllocation(memory->device(0).kmtNode), c.probe);
    qvsimClearFailures();
  }
}

/// Which allocators a collection reaches: a block held unused by one
/// allocator, an allocation of another that the driver refuses once, and
/// whether the collection before the retry took the block back. (Pools:
/// tests/memory/api/exhaustion_test.cpp.)
TEST_F(OutOfMemoryTest, CollectionTakesBackEveryAllocatorsBlocksOfTheSameMemory) {
  struct Case {
    const char* name;
    /// Host memory, the process's pinned allocator; else the device's own
    /// medium allocator.
    bool pinnedHolder;
    AddressKind requester;
    bool released;
  };
  const Case cases[] = {
      {"PinnedHostForHost", true, AddressKind::HostCoherent, true},
      {"DeviceMediumForDevice", false, AddressKind::DeviceSmall, true},
      {"PinnedHostNotForDevice", true, AddressKind::DeviceSmall, false},
      {"DeviceMediumNotForHost", false, AddressKind::HostCoherent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DeviceAllocators> set = buildSet("1");
    MemoryAllocator& holder = c.pinnedHolder ? static_cast<MemoryAllocator&>(
                                                   processAllocators().allocator(AddressKind::HostSmall))
                                             : set->allocator(AddressKind::DeviceMedium);
    const std::uint64_t held = holder.allocate(MiB, 1);
    holder.free(held, MiB);
    const std::uint64_t heldBlock = (held - holder.base()) >> holder.blockLog2();
    ASSERT_TRUE(holder.isCommitted(heldBlock));

    qvsimInjectFailure("hsaKmtAllocMemory", 1, HSAKMT_STATUS_NO_MEMORY);
    MemoryAllocator& requester = set->allocator(c.requester);
    requester.free(requester.allocate(1, 1), 1);
    qvsimClearFailures();
    EXPECT_EQ(holder.isCommitted(heldBlock), !c.released);
    holder.releaseUnusedBlocks();
  }
}

TEST_F(OutOfMemoryTest, SimultaneousCollectionsDoNotWaitForEachOther) {
  std::unique_ptr<DeviceAllocators> set = buildSet("1");
  qvsimInjectFailure("hsaKmtAllocMemory", 0, HSAKMT_STATUS_NO_MEMORY);
  std::atomic<int> exhausted{0};
  auto exhaust = [&](AddressKind kind) {
    for (int i = 0; i < 200; ++i) {
      try {
        set->allocator(kind).allocate(1, 1);
      } catch (const ApiError&) {
        ++exhausted;
      }
    }
  };
  std::thread small(exhaust, AddressKind::DeviceSmall);
  std::thread medium(exhaust, AddressKind::DeviceMedium);
  small.join();
  medium.join();
  EXPECT_EQ(exhausted.load(), 400);
}

} // namespace
} // namespace quorvane
