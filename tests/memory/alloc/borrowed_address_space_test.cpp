// How much address space a growing memory pool borrows at a time: as much
// as it has, so that its ranges stay few, at least what the allocation
// needs, in whole blocks and within the pool's maximum size, which the
// pool's allocators share.
#include <gtest/gtest.h>

#include <cstdint>

#include "memory/borrowed_address_space.h"

namespace quorvane {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t block = 64 * MiB;

TEST(BorrowedAddressSpace, NextRangeSize) {
  struct Row {
    const char* name;
    std::uint64_t size;
    std::uint64_t borrowed;
    std::uint64_t limit;
    std::uint64_t expected;
  };
  const Row rows[] = {
      {"FirstRangeIsOneBlockForASmallAllocation", 1, 0, 128 * GiB, block},
      {"FirstRangeHoldsALargeAllocation", 200 * MiB, 0, 128 * GiB, 256 * MiB},
      {"LaterRangesDoubleWhatIsBorrowed", 1, 256 * MiB, 128 * GiB, 256 * MiB},
      {"AnAllocationLargerThanTheDoubling", GiB + 1, 256 * MiB, 128 * GiB, GiB + block},
      {"DoublingStopsAtTheLimit", 1, 96 * GiB, 128 * GiB, 32 * GiB},
      {"AllocationFillsTheLimitExactly", 2 * block, 126 * block, 128 * block, 2 * block},
      {"NoRoomForTheAllocation", block + 1, 127 * block, 128 * block, 0},
      {"LimitOfPartBlocksLeavesNoRoom", 1, block, block + MiB, 0},
      {"EverythingBorrowed", 1, 128 * GiB, 128 * GiB, 0},
      {"AllocationLargerThanTheLimit", 129 * GiB, 0, 128 * GiB, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BorrowedAddressSpace::nextRangeSize(row.size, row.borrowed, row.limit, block), row.expected);
  }
}

// A medium and a large borrower of one 128 MiB limit, in turn: each grows
// from what it holds itself, into what the other leaves.
TEST(BorrowingLimit, BorrowersShareTheLimit) {
  constexpr std::uint64_t mediumBlock = 2 * MiB;
  struct Step {
    const char* name;
    std::uint64_t size;
    /// What the claiming borrower holds already.
    std::uint64_t borrowed;
    std::uint64_t blockSize;
    std::uint64_t expected;
    /// Given back after the claim.
    std::uint64_t givenBack = 0;
  };
  const Step steps[] = {
      {"MediumTakesWhatItNeeds", 32 * MiB, 0, mediumBlock, 32 * MiB},
      {"LargeTakesAWholeBlockOfTheRest", block, 0, block, block},
      {"LargeFindsLessThanABlockLeft", block, block, block, 0},
      {"MediumGrowsIntoTheRest", 32 * MiB, 32 * MiB, mediumBlock, 32 * MiB},
      {"NothingLeftForTheMedium", 1, 64 * MiB, mediumBlock, 0, block},
      {"WhatTheLargeGaveBackServesIt", 1, 0, block, block},
  };
  BorrowingLimit limit(2 * block);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(limit.claim(step.size, step.borrowed, step.blockSize), step.expected);
    if (step.givenBack) limit.giveBack(step.givenBack);
  }
}

} // namespace
} // namespace quorvane
