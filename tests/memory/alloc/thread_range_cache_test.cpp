// The threads' caches of freed ranges in front of a region allocator: a warm
// cycle reuses its range, yet placement, committed memory and the counts of
// used and unused bytes stay what they are without the cache.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "memory/device_allocators.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::ScopedEnv;
using test::SimulatedMemory;

/// The 4 KiB-block region, whose unit is 1 KiB.
class ThreadRangeCacheTest : public ::testing::Test {
protected:
  void SetUp() override { memory = &SimulatedMemory::open(); }

  SimulatedMemory* memory = nullptr;
};

TEST_F(ThreadRangeCacheTest, WarmCycleReusesTheRangeAndCountsItUnused) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  const std::uint64_t address = small.allocateCached(256, 16);
  EXPECT_EQ(small.getUsedSize(), 1024u);
  small.freeCached(address, 256);
  EXPECT_EQ(small.getUsedSize(), 0u);
  EXPECT_EQ(small.getUnusedCommittedSize(), 4096u);
  EXPECT_EQ(small.allocateCached(1000, 16), address) << "any size of the same padded size";
  EXPECT_EQ(small.getUsedSize(), 1024u);
  EXPECT_EQ(small.getUnusedCommittedSize(), 3072u);
  const std::uint64_t odd = small.allocateCached(1024, 16);
  ASSERT_EQ(odd % 2048, 1024u);
  small.freeCached(odd, 1024);
  EXPECT_EQ(small.allocateCached(1024, 2048) % 2048, 0u) << "the cached range is not aligned enough";
}

TEST_F(ThreadRangeCacheTest, AnotherSizeIsPlacedAsWithoutTheCache) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  const std::uint64_t first = small.allocateCached(1024, 16);
  small.freeCached(first, 1024);
  EXPECT_EQ(small.allocateCached(2048, 16), first) << "the cached range went back before placing";
}

TEST_F(ThreadRangeCacheTest, TrimsAndThreadExitsGiveCachedRangesBack) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  const long before = SimulatedMemory::liveAllocations();

  small.freeCached(small.allocateCached(1024, 16), 1024);
  small.releaseUnusedBlocks();
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before) << "the calling thread's range";

  // Another thread's range, while that thread still runs.
  std::promise<void> cached, trimmed;
  std::thread holder([&] {
    small.freeCached(small.allocateCached(1024, 16), 1024);
    cached.set_value();
    trimmed.get_future().wait();
  });
  cached.get_future().wait();
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before + 1);
  small.trimTo(0);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before) << "a running thread's range";
  trimmed.set_value();
  holder.join();

  std::uint64_t elsewhere = 0;
  std::thread([&] {
    elsewhere = small.allocateCached(1024, 16);
    small.freeCached(elsewhere, 1024);
  }).join();
  EXPECT_EQ(small.allocate(4096, 4096), elsewhere) << "an exited thread's range is free";
  EXPECT_EQ(small.getUsedSize(), 4096u);
}

TEST_F(ThreadRangeCacheTest, CountsHoldWhenAnotherThreadGivesTheRangesBack) {
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  const std::uint64_t kept = small.allocateCached(1024, 16);
  // Each holder counts its range as cached; this thread uncounts both when
  // it gives them back.
  std::promise<void> cached[2];
  std::promise<void> givenBack;
  std::shared_future<void> done = givenBack.get_future().share();
  std::vector<std::thread> holders;
  for (std::promise<void>& holderCached : cached)
    holders.emplace_back([&small, &holderCached, done] {
      small.freeCached(small.allocateCached(2048, 16), 2048);
      holderCached.set_value();
      done.wait();
    });
  for (std::promise<void>& holderCached : cached) holderCached.get_future().wait();
  EXPECT_EQ(small.getUsedSize(), 1024u);
  small.trimTo(0);
  EXPECT_EQ(small.getUsedSize(), 1024u);
  EXPECT_EQ(small.getUnusedCommittedSize(), 3072u) << "only the kept range's block is left";
  givenBack.set_value();
  for (std::thread& holder : holders) holder.join();
  small.freeCached(kept, 1024);
  EXPECT_EQ(small.getUsedSize(), 0u);
  EXPECT_EQ(small.getUnusedCommittedSize(), 4096u);
}

TEST_F(ThreadRangeCacheTest, NothingIsCachedUnlessEveryBlockIsKept) {
  ScopedEnv reserveAll("VELDO_ALLOC_RESERVE_ALL", "0");
  ScopedEnv reserveCount("VELDO_ALLOC_RESERVE_BLOCK_COUNT", "0");
  DeviceAllocators set(memory->device(0));
  MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
  const long before = SimulatedMemory::liveAllocations();
  small.freeCached(small.allocateCached(1024, 16), 1024);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before) << "the block went at the free";
}

TEST_F(ThreadRangeCacheTest, ADestroyedAllocatorLeavesNoRangeBehind) {
  // Allocators built one after the other often reuse the same heap memory:
  // a range cached for the first must not be handed out by the second.
  for (int round = 0; round < 4; ++round) {
    DeviceAllocators set(memory->device(0));
    MemoryAllocator& small = set.allocator(AddressKind::DeviceSmall);
    EXPECT_EQ(small.getUsedSize(), 0u);
    const std::uint64_t address = small.allocateCached(1024, 16);
    EXPECT_EQ(small.getUsedSize(), 1024u);
    small.freeCached(address, 1024);
  }
}

} // namespace
} // namespace quorvane
