// Placement, fixed-address insertion and freeing of the address-range
// allocator, each as a table of named scenarios.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "range_allocator_probe.h"

namespace quorvane::rangecheck {
namespace {

// The highest 64-bit address. Regions that end here test end-of-address-space wrapping.
constexpr std::uint64_t top = 0xFFFFFFFFFFFFFFFF;

TEST(AddressRangeAllocator, ConsecutiveAllocationsFormOneRun) {
  const std::uint64_t start = 0x504000000000;
  AddressRangeAllocator allocator(start, start + (1ull << 30));
  EXPECT_EQ(allocator.allocate(4096, 4096), start);
  EXPECT_EQ(allocator.allocate(4096, 4096), start + 4096);
  // The two adjacent allocations are reported as one run [start, start + 8192), since usedRuns
  // merges touching ranges.
  EXPECT_EQ(usedRuns(allocator), (std::vector<UsedRun>{{start, start + 8192}}));
}

struct PlacementCase {
  const char* name;
  std::uint64_t regionStart;
  std::uint64_t regionEnd;
  /// Taken with allocateAt before the request.
  std::vector<UsedRun> used;
  std::uint64_t size;
  std::uint64_t alignment;
  Outcome expected;
};

// A success carries an empty message. Successful allocateAt and free cases use at(0), so those
// outcomes hold address 0.
Outcome at(std::uint64_t address) { return Outcome{cudaSuccess, "", address}; }
// Errors carry the code, the exact message and address 0.
Outcome error(cudaError code, const char* message) { return Outcome{code, message, 0}; }

// clang-format off
const PlacementCase placementCases[] = {
    {"ExactGapBeatsLongerGap", 0x10000, 0x20000,
     {{0x10000, 0x11000}, {0x14000, 0x15000}, {0x16000, 0x20000}}, 0x1000, 0x1000, at(0x15000)},
    {"SnugBeatsSmallerTotalSlack", 0x10000, 0x20000,
     {{0x10000, 0x10F00}, {0x12100, 0x14000}, {0x18000, 0x20000}}, 0x1000, 0x1000, at(0x14000)},
    {"ExactFitsPreferLeastAlignedAddress", 0x10000, 0x20000,
     {{0x10800, 0x11000}, {0x11800, 0x20000}}, 0x800, 0x1000, at(0x11000)},
    // Both placements end at their gap's end; 0x26000 has fewer trailing
    // zero bits than 0x24000.
    {"EqualEndAlignedGapsPreferLeastAlignedAddress", 0x20000, 0x40000,
     {{0x20000, 0x23F00}, {0x25000, 0x25F00}, {0x27000, 0x40000}}, 0x1000, 0x1000, at(0x26000)},
    {"EqualGapsPreferSmallerFrontSlack", 0x10000, 0x18000,
     {{0x10000, 0x10100}, {0x12100, 0x14800}, {0x16800, 0x18000}}, 0x1000, 0x1000, at(0x15000)},
    {"FullTieKeepsLowerGap", 0x10000, 0x18000,
     {{0x10000, 0x13000}, {0x14000, 0x15000}, {0x16000, 0x18000}}, 0x1000, 0x1000, at(0x13000)},
    {"InnerGapOffersItsTopPlacement", 0x10100, 0x20100,
     {{0x20000, 0x20100}}, 0x1000, 0x1000, at(0x1F000)},
    {"FinalGapOffersOnlyItsBottomPlacement", 0x10100, 0x20100,
     {}, 0x1000, 0x1000, at(0x11000)},
    {"AlignmentSkipsGapTooShortOnceAligned", 0x10000, 0x20000,
     {{0x10000, 0x10100}, {0x11100, 0x12000}, {0x14000, 0x20000}}, 0x1000, 0x1000, at(0x12000)},
    {"RequestOfWholeRegion", 0x10000, 0x20000, {}, 0x10000, 0x10000, at(0x10000)},
    {"NoGapLongEnough", 0x10000, 0x20000,
     {{0x10000, 0x18000}, {0x19000, 0x20000}}, 0x1001, 1,
     error(cudaErrorMemoryAllocation, "Insufficient free address space.")},
    // Rounding the last gap's start up to the alignment runs past 2^64; it
    // must not wrap to address 0, which would pass the fit test.
    {"AlignmentBeyondTopOfAddressSpace", top - 0xFFE, top, {}, 0x10, 0x1000,
     error(cudaErrorMemoryAllocation, "Insufficient free address space.")},
    {"SizeBeyondRegionBeforeAlignmentChecks", 0x10000, 0x20000, {}, 0x10001, 0,
     error(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size.")},
    {"ZeroAlignment", 0x10000, 0x20000, {}, 0x1000, 0,
     error(cudaErrorInvalidValue, "Requested alignment is zero.")},
    {"AlignmentNotPowerOfTwo", 0x10000, 0x20000, {}, 0x1000, 24,
     error(cudaErrorInvalidValue, "Requested alignment is not a power of 2.")},
    {"ZeroSize", 0x10000, 0x20000, {}, 0, 0x1000,
     error(cudaErrorInvalidValue, "Requested allocation size is zero.")},
};
// clang-format on

TEST(AddressRangeAllocator, PlacesByBestFit) {
  // Each case builds fresh allocators, so no state passes from one case to the next.
  for (const PlacementCase& c : placementCases) {
    SCOPED_TRACE(c.name);
    AddressRangeAllocator allocator(c.regionStart, c.regionEnd);
    for (const UsedRun& run : c.used) allocator.allocateAt(run.start, run.end - run.start);
    // For example, in ExactGapBeatsLongerGap the gaps are [0x11000, 0x14000) and [0x15000,
    // 0x16000). A 0x1000 request takes the exact gap at 0x15000, not the lower, longer one.
    EXPECT_EQ(allocate(allocator, c.size, c.alignment), c.expected);
    // The reference scans every gap in address order; both must agree.
    ReferenceRangeAllocator reference(c.regionStart, c.regionEnd);
    for (const UsedRun& run : c.used) reference.allocateAt(run.start, run.end - run.start);
    EXPECT_EQ(reference.allocate(c.size, c.alignment), c.expected);
  }
}

// `usedBefore` is set up with allocateAt. `usedAfter` is the full run list expected after the
// single request.
struct RangeCase {
  const char* name;
  std::vector<UsedRun> usedBefore;
  std::uint64_t address;
  std::uint64_t size;
  Outcome expected;
  std::vector<UsedRun> usedAfter;
};

// A 1 MiB region shared by every fixed-address and free case.
constexpr std::uint64_t regionStart = 0x100000;
constexpr std::uint64_t regionEnd = 0x200000;

// clang-format off
const RangeCase allocateAtCases[] = {
    {"EndsWhereRunBegins", {{0x150000, 0x160000}}, 0x140000, 0x10000, at(0), {{0x140000, 0x160000}}},
    {"StartsWhereRunEnds", {{0x150000, 0x160000}}, 0x160000, 0x1000, at(0), {{0x150000, 0x161000}}},
    {"JoinsTwoRuns", {{0x150000, 0x160000}, {0x170000, 0x180000}}, 0x160000, 0x10000, at(0), {{0x150000, 0x180000}}},
    {"SeparateRun", {{0x150000, 0x160000}}, 0x170000, 0x1000, at(0), {{0x150000, 0x160000}, {0x170000, 0x171000}}},
    {"WholeRegion", {}, regionStart, regionEnd - regionStart, at(0), {{regionStart, regionEnd}}},
    {"OverlapsRunStart", {{0x150000, 0x160000}}, 0x14F000, 0x2000,
     error(cudaErrorMemoryAllocation, "Requested address range overlaps an existing allocation."), {{0x150000, 0x160000}}},
    {"InsideRun", {{0x150000, 0x160000}}, 0x151000, 0x1000,
     error(cudaErrorMemoryAllocation, "Requested address range overlaps an existing allocation."), {{0x150000, 0x160000}}},
    {"CoversRun", {{0x150000, 0x160000}}, 0x140000, 0x30000,
     error(cudaErrorMemoryAllocation, "Requested address range overlaps an existing allocation."), {{0x150000, 0x160000}}},
    {"AboveRegion", {}, regionEnd, 0x1000,
     error(cudaErrorMemoryAllocation, "Requested allocation is outside memory region."), {}},
    {"BelowRegion", {}, regionStart - 0x1000, 0x1000,
     error(cudaErrorMemoryAllocation, "Requested allocation is outside memory region."), {}},
    {"StraddlesRegionStart", {}, regionStart - 0x1000, 0x2000,
     error(cudaErrorMemoryAllocation, "Requested allocation straddles memory region."), {}},
    {"StraddlesRegionEnd", {}, regionEnd - 0x1000, 0x2000,
     error(cudaErrorMemoryAllocation, "Requested allocation straddles memory region."), {}},
    {"SizeBeyondRegion", {}, regionStart, regionEnd - regionStart + 1,
     error(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size."), {}},
    {"ZeroSize", {}, 0x150000, 0, error(cudaErrorInvalidValue, "Requested allocation size is zero."), {}},
};
// clang-format on

TEST(AddressRangeAllocator, AllocatesAtFixedAddresses) {
  for (const RangeCase& c : allocateAtCases) {
    SCOPED_TRACE(c.name);
    AddressRangeAllocator allocator(regionStart, regionEnd);
    for (const UsedRun& run : c.usedBefore) allocator.allocateAt(run.start, run.end - run.start);
    // For example, in JoinsTwoRuns the range [0x160000, 0x170000) fills the only gap between the
    // runs, so they become one run [0x150000, 0x180000).
    EXPECT_EQ(allocateAt(allocator, c.address, c.size), c.expected);
    // Failing cases list `usedAfter` equal to `usedBefore`, so a refused request must leave the
    // runs unchanged.
    EXPECT_EQ(usedRuns(allocator), c.usedAfter);
  }
}

TEST(AddressRangeAllocator, RefusesFixedRangeThatWrapsPastTopOfAddressSpace) {
  // A region at the very top: the end of address + size wraps to 0x1000,
  // which passes both region tests, so an unchecked range would be entered.
  const std::uint64_t start = top - 0xFFFF;
  // The region ends at top exclusive, so top itself is outside it.
  AddressRangeAllocator allocator(start, top);
  // (top - 0xFFF) + 0x2000 wraps to 0x1000. The refusal uses cudaErrorInvalidValue, not the
  // memory-allocation code used for ranges outside the region.
  EXPECT_EQ(allocateAt(allocator, top - 0xFFF, 0x2000),
            error(cudaErrorInvalidValue, "Requested address range wraps around the end of the address space."));
  EXPECT_TRUE(usedRuns(allocator).empty());
  // The whole region is still free.
  EXPECT_EQ(allocator.allocate(top - start, 1), start);
}

// clang-format off
const RangeCase freeCases[] = {
    {"WholeRun", {{0x150000, 0x160000}}, 0x150000, 0x10000, at(0), {}},
    {"FrontOfRun", {{0x150000, 0x160000}}, 0x150000, 0x1000, at(0), {{0x151000, 0x160000}}},
    {"BackOfRun", {{0x150000, 0x160000}}, 0x15F000, 0x1000, at(0), {{0x150000, 0x15F000}}},
    {"MiddleOfRunSplitsIt", {{0x150000, 0x160000}}, 0x154000, 0x1000, at(0),
     {{0x150000, 0x154000}, {0x155000, 0x160000}}},
    {"Unallocated", {{0x150000, 0x160000}}, 0x170000, 0x1000,
     error(cudaErrorMemoryAllocation, "Tried to free unallocated address."), {{0x150000, 0x160000}}},
    {"StartsBeforeRun", {{0x150000, 0x160000}}, 0x14F000, 0x2000,
     error(cudaErrorMemoryAllocation, "Tried to free unallocated address."), {{0x150000, 0x160000}}},
    {"RunsPastRunEnd", {{0x150000, 0x160000}}, 0x15F000, 0x2000,
     error(cudaErrorMemoryAllocation, "Tried to free unallocated address."), {{0x150000, 0x160000}}},
    {"SpansGapBetweenRuns", {{0x150000, 0x160000}, {0x161000, 0x170000}}, 0x150000, 0x20000,
     error(cudaErrorMemoryAllocation, "Tried to free unallocated address."),
     {{0x150000, 0x160000}, {0x161000, 0x170000}}},
    {"SizeBeyondRegion", {}, regionStart, regionEnd - regionStart + 1,
     error(cudaErrorMemoryAllocation, "Requested free size exceeds total address space size."), {}},
    {"ZeroSizeKeepsRunWhole", {{0x150000, 0x160000}}, 0x154000, 0,
     error(cudaErrorInvalidValue, "Requested free size is zero."), {{0x150000, 0x160000}}},
};
// clang-format on

TEST(AddressRangeAllocator, FreesRangesInsideOneRun) {
  for (const RangeCase& c : freeCases) {
    SCOPED_TRACE(c.name);
    AddressRangeAllocator allocator(regionStart, regionEnd);
    for (const UsedRun& run : c.usedBefore) allocator.allocateAt(run.start, run.end - run.start);
    // For example, freeing [0x154000, 0x155000) from [0x150000, 0x160000) leaves [0x150000,
    // 0x154000) and [0x155000, 0x160000).
    EXPECT_EQ(free(allocator, c.address, c.size), c.expected);
    EXPECT_EQ(usedRuns(allocator), c.usedAfter);
  }
}

TEST(AddressRangeAllocator, RefusesFreeThatWrapsBackIntoRun) {
  // The wrapped end 0x0FFF lies below the run's end, so an unchecked test
  // "end within the run" would pass and split the run at garbage bounds.
  const std::uint64_t start = top - 0xFFFF;
  AddressRangeAllocator allocator(start, top);
  allocator.allocateAt(start, 0x2000);
  // The end is (top - 0xFFFF) + 0x1000 + 0xFFFF, which wraps to 0xFFF. Unlike allocateAt's wrap
  // check, this is reported as a free of unallocated space.
  EXPECT_EQ(free(allocator, start + 0x1000, 0xFFFF),
            error(cudaErrorMemoryAllocation, "Tried to free unallocated address."));
  EXPECT_EQ(usedRuns(allocator), (std::vector<UsedRun>{{start, start + 0x2000}}));
}

TEST(AddressRangeAllocator, FreedRangesCoalesceWithNeighbouringGaps) {
  AddressRangeAllocator allocator(regionStart, regionEnd);
  std::vector<std::uint64_t> addresses;
  // Sixteen blocks of 0x10000 exactly fill the 1 MiB region, so the last request only fits if the
  // first fifteen packed it.
  for (int i = 0; i < 16; ++i) addresses.push_back(allocator.allocate(0x10000, 0x10000));
  EXPECT_EQ(usedRuns(allocator), (std::vector<UsedRun>{{regionStart, regionEnd}}));
  // Free every other block, then the rest: each later free joins the gaps on
  // both sides, until the region is one free gap again.
  for (int i = 0; i < 16; i += 2) allocator.free(addresses[i], 0x10000);
  // The eight odd-indexed blocks remain, and none of them touches another.
  EXPECT_EQ(usedRuns(allocator).size(), 8u);
  for (int i = 1; i < 16; i += 2) allocator.free(addresses[i], 0x10000);
  EXPECT_TRUE(usedRuns(allocator).empty());
  // A whole-region request with alignment 1 succeeds only if all the freed gaps merged into one.
  EXPECT_EQ(allocator.allocate(regionEnd - regionStart, 1), regionStart);
}

TEST(AddressRangeAllocator, FailedRequestsLeaveStateUnchanged) {
  AddressRangeAllocator allocator(regionStart, regionEnd);
  // Leaves two gaps: 0x50000 bytes below the run and 0xA0000 bytes above it.
  allocator.allocateAt(0x150000, 0x10000);
  // 0xF0001 is below the region size but one byte more than all free space (0xF0000), so the
  // request fails on space rather than on size.
  EXPECT_EQ(allocate(allocator, 0xF0001, 1).code, cudaErrorMemoryAllocation);
  // The range [0x15F000, 0x161000) overlaps the run's last 0x1000 bytes.
  EXPECT_EQ(allocateAt(allocator, 0x15F000, 0x2000).code, cudaErrorMemoryAllocation);
  // 0x140000 lies in the free gap below the run.
  EXPECT_EQ(free(allocator, 0x140000, 0x1000).code, cudaErrorMemoryAllocation);
  EXPECT_EQ(usedRuns(allocator), (std::vector<UsedRun>{{0x150000, 0x160000}}));
  // The untouched gaps still serve requests of their exact lengths.
  EXPECT_EQ(allocator.allocate(0x50000, 0x1000), regionStart);
  EXPECT_EQ(allocator.allocate(0xA0000, 0x1000), 0x160000u);
}

TEST(AddressRangeAllocator, EmptyRegionRefusesEverything) {
  // start == end gives a region with no bytes.
  AddressRangeAllocator allocator(0x1000, 0x1000);
  EXPECT_EQ(allocate(allocator, 1, 1).code, cudaErrorMemoryAllocation);
  EXPECT_EQ(allocateAt(allocator, 0x1000, 1).code, cudaErrorMemoryAllocation);
  // An end below the start throws ApiError instead of making an empty region.
  EXPECT_THROW(AddressRangeAllocator(0x2000, 0x1000), ApiError);
}

} // namespace
} // namespace quorvane::rangecheck
