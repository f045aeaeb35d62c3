// The runtime's own device copies and zero fills with SDMA queues: staging
// through the four slots, the edge sizes, and what a failed copy leaves.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "engine/scheduler.h"
#include "hsa/hsa.h"
#include "qvsim/control.h"

namespace quorvane::test {
namespace {

// An int shift widened to the unsigned type, so 10 * MiB is 10485760 and 40 * MiB + 123 is
// computed in 64 bits.
constexpr std::uint64_t MiB = 1 << 20;

// Device 0 is set up in SetUp, so the staging slot events and the large-block allocator exist
// before a test reads them.
class DeviceCopies : public ::testing::Test {
protected:
  Device& device = deviceAt(0);
  void SetUp() override { device.lazyInitialize(); }

  // Takes stagingMutex to read the slot events. A slot with no event counts as idle; a slot whose
  // event is not done counts as busy.
  bool slotsIdle() {
    std::lock_guard<std::mutex> lock(device.stagingMutex);
    for (auto& event : device.stagingSlotEvents)
      if (event && !event->isDone()) return false;
    return true;
  }
};

TEST_F(DeviceCopies, TenMiBRoundTripThroughThreeSlots) {
  constexpr std::uint64_t size = 10 * MiB;
  DeviceBlock block(device, size);
  std::vector<std::uint8_t> source = patternBytes(size, 7);
  // Read before the copy because an earlier test in this process may already have used slot 3. The
  // check at the end of the test only runs when the slot was still empty.
  bool lastSlotUnused = !device.stagingSlotEvents[3];

  // The final flag is false in copies into the block and true in copies out of it, throughout
  // these tests.
  Graph::EventPtr event = device.copyAsync(block.pointer, source.data(), size, false);
  waitFor(event);
  EXPECT_EQ(std::memcmp(block.pointer, source.data(), size), 0);
  // 4 + 4 + 2 MiB in slots 0, 1 and 2.
  for (int slot = 0; slot < 3; ++slot) EXPECT_TRUE(device.stagingSlotEvents[slot]) << slot;
  if (lastSlotUnused) {
    EXPECT_FALSE(device.stagingSlotEvents[3]);
  }

  std::vector<std::uint8_t> back(size);
  // The synchronous copy back runs through the same staging path in the other direction.
  device.copy(back.data(), block.pointer, size, true);
  EXPECT_EQ(back, source);
}

TEST_F(DeviceCopies, MoreChunksThanSlotsWaitForTheirSlot) {
  // 40 MiB + 123 bytes splits into ten full 4 MiB chunks and one of 123 bytes. That makes eleven
  // chunks for four slots, so chunk 4 onward must wait for an earlier event on its slot, and the
  // last chunk is partial.
  constexpr std::uint64_t size = 40 * MiB + 123;
  DeviceBlock block(device, size);
  std::vector<std::uint8_t> source = patternBytes(size, 3);
  device.copy(block.pointer, source.data(), size, false);
  std::vector<std::uint8_t> back(size);
  device.copy(back.data(), block.pointer, size, true);
  EXPECT_EQ(back, source);
}

TEST_F(DeviceCopies, SizeZeroIsACompletedNoOp) {
  std::uint8_t byte = 0x5A;
  DeviceBlock block(device, 4096);
  // One byte marked 0x11 shows whether a zero-length copy wrote the 0x5A source byte anyway.
  std::memset(block.pointer, 0x11, 1);
  Graph::EventPtr event = device.copyAsync(block.pointer, &byte, 0, false);
  // Even for zero bytes a completed event comes back, not a null pointer.
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->isDone());
  EXPECT_EQ(*static_cast<std::uint8_t*>(block.pointer), 0x11);
  EXPECT_TRUE(device.zeroAsync(block.pointer, 0)->isDone());
}

TEST_F(DeviceCopies, FailedCopyLeavesNoSlotWaitingForever) {
  Graph::Scheduler& scheduler = *initializedContext().scheduler;
  {
    // Hold enough events that the copy must create new ones.
    std::vector<Graph::EventPtr> held;
    for (int i = 0; i < 64; ++i) held.push_back(scheduler.getEvent());
  }
  std::vector<Graph::EventPtr> held;
  for (int i = 0; i < 64; ++i) held.push_back(scheduler.getEvent());
  constexpr std::uint64_t size = 40 * MiB;
  DeviceBlock block(device, size);
  std::vector<std::uint8_t> source = patternBytes(size, 9);
  // Makes hsa_amd_signal_create fail with out-of-resources while the 40 MiB copy hands out chunks
  // to slots, so the copy throws after some slots may already have been taken.
  qvsimInjectFailure("hsa_amd_signal_create", 3, HSA_STATUS_ERROR_OUT_OF_RESOURCES);
  EXPECT_ANY_THROW(device.copyAsync(block.pointer, source.data(), size, false));
  qvsimClearFailures();
  // A slot left with an event that never completes would make every later copy through that slot
  // wait forever.
  EXPECT_TRUE(slotsIdle());
  // Releases the held events before the retry, so the retry can get events again.
  held.clear();

  // The slots work again: a later copy completes with the right bytes.
  device.copy(block.pointer, source.data(), size, false);
  EXPECT_EQ(std::memcmp(block.pointer, source.data(), size), 0);
}

TEST_F(DeviceCopies, ZeroFillThroughSdma) {
  // 64-byte guards sit on each side. The fill covers offsets 64 up to size - 64, so bytes[63] and
  // bytes[size - 64] are the first bytes outside it and must keep 0xAB.
  constexpr std::uint64_t size = 3 * MiB + 64;
  DeviceBlock block(device, size);
  std::memset(block.pointer, 0xAB, size);
  device.zero(static_cast<std::uint8_t*>(block.pointer) + 64, size - 128);
  auto* bytes = static_cast<std::uint8_t*>(block.pointer);
  EXPECT_EQ(bytes[63], 0xAB);
  EXPECT_EQ(bytes[size - 64], 0xAB);
  std::vector<std::uint8_t> zeros(size - 128, 0);
  EXPECT_EQ(std::memcmp(bytes + 64, zeros.data(), zeros.size()), 0);
}

} // namespace
} // namespace quorvane::test
