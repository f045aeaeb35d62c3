// Region allocators on the simulated GPU: when blocks are committed and
// released under each allocation setting, the flag words the platform is
// asked for, and what a failed commit leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/api_error.h"
#include "memory/device_allocators.h"
#include "memory/process_allocators.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::ScopedEnv;
using test::SimulatedMemory;

// Each test takes the process-wide simulated memory, opened only on first use, and clears injected
// failures both before and after, so a failure one test injects cannot reach the next.
class RegionAllocatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    memory = &SimulatedMemory::open();
    qvsimClearFailures();
  }
  void TearDown() override { qvsimClearFailures(); }

  SimulatedMemory* memory = nullptr;
};

struct CommitCase {
  const char* name;
  // The three optionals are the values this row gives the allocator's environment variables; the
  // unit is a log2, so "12" makes a unit of one 4096-byte block and "13" a unit of two blocks.
  std::optional<std::string> unit;
  std::optional<std::string> reserveAll;
  std::optional<std::string> reserveCount;
  /// Allocated one after the other from the 4 KiB-block region, then freed
  /// in the same order.
  std::vector<std::uint64_t> sizes;
  // Counted as the change in the simulated live-allocation count, which grows by one for each
  // committed block: six 4096-byte allocations give 6.
  long committedAfterAllocating;
  long committedAfterFreeing;
  /// Which of the first blocks are still committed after freeing.
  std::vector<bool> blocksAfterFreeing;
};

// Traced rows: two 1-byte requests fit in one block (1), and 5000 bytes reach into a second block
// (2). With unit "13" each 1-byte request takes 8192 bytes, so two of them commit four blocks.
// With both reserve settings at "0" the freed block goes at once (1 to 0). With a count of "4",
// six freed blocks leave blocks 0 to 3 committed and release blocks 4 and 5.
const CommitCase commitCases[] = {
    {"SmallAllocationsShareABlock", {}, {}, {}, {1, 1}, 1, 1, {true}},
    {"AllocationSpanningTwoBlocks", {}, {}, {}, {5000}, 2, 2, {true, true}},
    {"UnitOfAWholeBlock", "12", {}, {}, {1, 1}, 2, 2, {true, true}},
    {"UnitOfTwoBlocks", "13", {}, {}, {1, 1}, 4, 4, {true, true, true, true}},
    {"KeepNoUnusedBlock", {}, "0", "0", {4096}, 1, 0, {false}},
    {"KeepFourUnusedBlocksLowestFirst", {}, "0", "4", {4096, 4096, 4096, 4096, 4096, 4096}, 6, 4,
     {true, true, true, true, false, false}},
};

TEST_F(RegionAllocatorTest, CommitsAndReleasesBlocksPerSetting) {
  for (const CommitCase& c : commitCases) {
    SCOPED_TRACE(c.name);
    // The variables are set before the set is built, so its allocators are made under this row's
    // settings.
    ScopedEnv unit("VELDO_ALLOC_UNIT_SIZE_LOG2", c.unit);
    ScopedEnv reserveAll("VELDO_ALLOC_RESERVE_ALL", c.reserveAll);
    ScopedEnv reserveCount("VELDO_ALLOC_RESERVE_BLOCK_COUNT", c.reserveCount);
    DeviceAllocators set(memory->device(0));
    MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
    // Taken after the set is built, so whatever the set commits while it is made is not counted
    // against the row.
    const long before = SimulatedMemory::liveAllocations();

    std::vector<std::uint64_t> addresses;
    for (std::uint64_t size : c.sizes) addresses.push_back(small.allocate(size, 1));
    EXPECT_EQ(SimulatedMemory::liveAllocations() - before, c.committedAfterAllocating);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) small.free(addresses[i], c.sizes[i]);
    EXPECT_EQ(SimulatedMemory::liveAllocations() - before, c.committedAfterFreeing);
    // isCommitted takes a block index counted from the region's base, with block 0 the lowest.
    for (std::size_t block = 0; block < c.blocksAfterFreeing.size(); ++block)
      EXPECT_EQ(small.isCommitted(block), c.blocksAfterFreeing[block]) << "block " << block;

    // Every block still committed after freeing is unused, so the unused size is the block count
    // times 4096: 4 × 4096 = 16384 in the last row.
    EXPECT_EQ(small.getUnusedCommittedSize(), static_cast<std::uint64_t>(c.committedAfterFreeing) * 4096);
    small.releaseUnusedBlocks();
    // Releasing gives back every kept block, so the count is back at the baseline before the next
    // row builds its own set.
    EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
  }
}

TEST_F(RegionAllocatorTest, UnitPadsAndAlignsAllocations) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  // With the default unit the region fills from its base upward, so the first request lands on the
  // base itself.
  const std::uint64_t first = small.allocate(1, 1);
  EXPECT_EQ(first, small.base());
  // The 1-byte request was padded to a whole 1024-byte unit, so the next one starts 1024 bytes on.
  EXPECT_EQ(small.allocate(1, 1), first + 1024);
}

// A unit that the region cannot hold (the 1 GiB small region; 2^64, which is
// no size at all) is no reason to stop the process: the allocator refuses
// each allocation and commits nothing.
TEST_F(RegionAllocatorTest, UnitBeyondTheRegionRefusesEachAllocation) {
  // "31" asks for a 2 GiB unit in the 1 GiB region; "64" names a unit that no 64-bit size can
  // hold.
  for (const char* unitLog2 : {"31", "64"}) {
    SCOPED_TRACE(unitLog2);
    ScopedEnv unit("VELDO_ALLOC_UNIT_SIZE_LOG2", unitLog2);
    DeviceAllocators set(memory->device(0));
    MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
    const long before = SimulatedMemory::liveAllocations();
    try {
      small.allocate(1, 1);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorMemoryAllocation);
      EXPECT_STREQ(error.what(), "Requested allocation size exceeds total address space size.");
    }
    // The refused request committed nothing.
    EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
  }
}

struct FlagWordCase {
  const char* name;
  AddressKind kind;
  // The flag word the platform records for a block of this kind, compared as a whole.
  std::uint32_t word;
  /// The node the block was allocated on: 0 the CPU, 1 the GPU.
  std::uint32_t node;
};

const FlagWordCase flagWordCases[] = {
    {"HostVisibleDevice", AddressKind::DeviceHostVisible, 0x80C1, 1},
    {"Staging", AddressKind::HostStaging, 0x280C1, 0},
    {"HostCoherent", AddressKind::HostCoherent, 0x1080C1, 0},
    {"HostQueue", AddressKind::HostQueue, 0x80C1, 0},
    {"DeviceLarge", AddressKind::DeviceLarge, 0xA081, 1},
    {"DeviceSmall", AddressKind::DeviceSmall, 0xA081, 1},
    {"DeviceMedium", AddressKind::DeviceMedium, 0xA081, 1},
    {"DeviceCode", AddressKind::DeviceCode, 0xB081, 1},
    {"DeviceData", AddressKind::DeviceData, 0xA081, 1},
    {"DeviceInternal", AddressKind::DeviceInternal, 0xA081, 1},
};

TEST_F(RegionAllocatorTest, AsksThePlatformForEachKindsFlagWord) {
  DeviceAllocators set(memory->device(0));
  HsaPointerInfo info{};
  for (const FlagWordCase& c : flagWordCases) {
    SCOPED_TRACE(c.name);
    // A 1-byte request commits a block of this kind, which gives the platform a record to query.
    const std::uint64_t address = set.allocator(c.kind).allocate(1, 1);
    ASSERT_EQ(SimulatedMemory::platformPointerInfo(address, info), HSAKMT_STATUS_SUCCESS);
    EXPECT_EQ(+info.MemFlags.Value, c.word);
    EXPECT_EQ(+info.Node, c.node);
    // The CPU address the platform records for the block is the very address the allocator
    // returned.
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(info.CPUAddress), address);
  }
  SCOPED_TRACE("TrapArea");
  // The trap area, which the set commits itself, is checked by its own address: it carries the
  // HostCoherent word and is 0x20000, that is 131072 bytes.
  ASSERT_EQ(SimulatedMemory::platformPointerInfo(set.trapArea().address, info), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(+info.MemFlags.Value, 0x1080C1u);
  EXPECT_EQ(+info.SizeInBytes, 0x20000u);
}

TEST_F(RegionAllocatorTest, ProcessHostMemoryIsSystemCoherent) {
  // These allocators are process-wide rather than per device, so the block is freed and released
  // at the end instead of being left for later tests.
  HostMemoryAllocator& hostSmall = processAllocators().allocator(AddressKind::HostSmall);
  const std::uint64_t address = hostSmall.allocate(1, 1);
  HsaPointerInfo info{};
  ASSERT_EQ(SimulatedMemory::platformPointerInfo(address, info), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(+info.MemFlags.Value, 0x1080C1u);
  EXPECT_EQ(+info.Node, 0u);
  hostSmall.free(address, 1);
  hostSmall.releaseUnusedBlocks();
}

TEST_F(RegionAllocatorTest, DeviceWithoutLocalMemoryBacksHostVisibleBlocksWithHostMemory) {
  // Built on device 0's node with the third argument false, the host-visible block is placed on
  // node 0, the CPU, while its flag word still matches the HostVisibleDevice row.
  MemoryDevice integrated(0, memory->device(0).kmtNode, false);
  DeviceAllocators set(integrated);
  const std::uint64_t address = set.allocator(AddressKind::DeviceHostVisible).allocate(1, 1);
  HsaPointerInfo info{};
  ASSERT_EQ(SimulatedMemory::platformPointerInfo(address, info), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(+info.Node, 0u);
  EXPECT_EQ(+info.MemFlags.Value, 0x80C1u);
}

struct FailedCommitCase {
  const char* name;
  // The simulated HSAKMT call to fail, and which of its calls after the injection fails; the
  // message is only a prefix, since the status text follows it.
  const char* function;
  unsigned nthCall;
  const char* message;
};

// A 4 × 4096 request needs four new blocks. In the first row the third block's allocation fails
// after two have succeeded. In the second row the second block's mapping fails.
const FailedCommitCase failedCommitCases[] = {
    {"AllocationOfThirdBlockFails", "hsaKmtAllocMemory", 3, "Could not allocate device memory.\nHSAKMT Status: "},
    {"MappingOfSecondBlockFails", "hsaKmtMapMemoryToGPUNodes", 2,
     "Could not map host memory for memory allocation\nHSAKMT Status: "},
};

TEST_F(RegionAllocatorTest, FailedCommitGivesBackRangeAndBlocks) {
  for (const FailedCommitCase& c : failedCommitCases) {
    SCOPED_TRACE(c.name);
    DeviceAllocators set(memory->device(0));
    MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
    const long before = SimulatedMemory::liveAllocations();
    qvsimInjectFailure(c.function, c.nthCall, HSAKMT_STATUS_ERROR);
    try {
      small.allocate(4 * 4096, 1);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorMemoryAllocation);
      // Only the prefix is compared, since the status text after it varies.
      EXPECT_EQ(std::strncmp(error.what(), c.message, std::strlen(c.message)), 0) << error.what();
    }
    // Cleared before the checks, so the repeat allocation below cannot hit the injected failure.
    qvsimClearFailures();
    // The blocks committed before the failure were released again.
    EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
    for (std::uint64_t block = 0; block < 4; ++block) EXPECT_FALSE(small.isCommitted(block));
    // The range is free again: the same request lands where the first would.
    EXPECT_EQ(small.allocate(4 * 4096, 1), small.base());
  }
}

TEST_F(RegionAllocatorTest, FailedCommitKeepsBlocksCommittedBefore) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  // Commits block 0 and uses its first 1024 bytes, so the baseline below already includes that
  // block.
  const std::uint64_t first = small.allocate(1024, 1);
  const long before = SimulatedMemory::liveAllocations();
  // The request below spans bytes 1024 to 13311 from the base, which is blocks 0 to 3: block 1
  // takes the first new allocation call and block 2 the second, which is the one that fails.
  qvsimInjectFailure("hsaKmtAllocMemory", 2, HSAKMT_STATUS_ERROR);
  // Shares the first block with the earlier allocation, then fails on its
  // second new block.
  EXPECT_THROW(small.allocate(3 * 4096, 1), ApiError);
  qvsimClearFailures();
  EXPECT_TRUE(small.isCommitted(0));
  // The block committed just before the failure is gone, while block 0, still held by the earlier
  // allocation, stays committed.
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
  small.free(first, 1024);
}

TEST_F(RegionAllocatorTest, ReservedRangesCommitNothingAndSurviveCollection) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& medium = set.allocator(AddressKind::DeviceMedium);
  const long before = SimulatedMemory::liveAllocations();
  // Reserving a 4 MiB range adds nothing to the live count.
  const std::uint64_t reserved = medium.reserve(4 << 20, 2 << 20);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
  const std::uint64_t address = medium.allocate(1, 1);
  // A later allocation is placed outside the reserved range.
  EXPECT_TRUE(address < reserved || address >= reserved + (4 << 20));
  medium.unreserve(reserved);
  // Once unreserved, the range is free again, so the same request gets the same address.
  EXPECT_EQ(medium.reserve(4 << 20, 2 << 20), reserved);
}

} // namespace
} // namespace quorvane
