// What the simulated SDMA engines hold the writer to: the first gfx9
// engines' doorbell spacing and dword fills, and memory polls that wait for
// the value they name.
#include "kfd_fixture.h"
#include "sdma_ring.h"

#include <sched.h>

#include <functional>
#include <vector>

namespace qvsim::test {
namespace {

constexpr uint32_t gfx900Node = 1, gfx90aNode = 2;

class SdmaLimitsTest : public KfdTest {
 protected:
  const char* topology() const override { return "gpu name=gfx900; gpu name=gfx90a"; }
};

/// Pads what was written since `start` (in dwords) to 64 dwords with a NOP.
void padTo64(SdmaRing& ring, uint64_t start) {
  uint64_t written = ring.index - start;
  if (written < 64) ring.nop(static_cast<uint32_t>(64 - written - 1));
}

TEST_F(SdmaLimitsTest, FirstGfx9EnginesRefuseShortDoorbellsAndPartialDwordFills) {
  alignas(16) static uint8_t target[64];
  struct Row {
    const char* name;
    uint32_t node;
    std::function<void(SdmaRing&)> write;  // everything up to the ring
    bool accepted;
  };
  auto fillAndPad = [](uint32_t offset, uint32_t count) {
    return [offset, count](SdmaRing& ring) {
      ring.constantFill(target + offset, 0x5A5A5A5A, count);
      padTo64(ring, 0);
    };
  };
  const Row rows[] = {
      {"gfx900: a doorbell for 5 dwords", gfx900Node,
       [](SdmaRing& ring) { ring.constantFill(target, 0x5A5A5A5A, 4); }, false},
      {"gfx900: a doorbell for 63 dwords", gfx900Node,
       [](SdmaRing& ring) {
         ring.constantFill(target, 0x5A5A5A5A, 4);
         ring.nop(57);
       },
       false},
      {"gfx900: a doorbell for 64 dwords", gfx900Node, fillAndPad(0, 4), true},
      {"gfx90a: a doorbell for 5 dwords", gfx90aNode,
       [](SdmaRing& ring) { ring.constantFill(target, 0x5A5A5A5A, 4); }, true},
      {"gfx900: a fill at an address that is no multiple of 4", gfx900Node, fillAndPad(2, 8), false},
      {"gfx900: a fill of a byte count that is no multiple of 4", gfx900Node, fillAndPad(0, 6), false},
      {"gfx900: a dword-aligned fill", gfx900Node, fillAndPad(4, 16), true},
      {"gfx90a: a fill of odd address and length", gfx90aNode, fillAndPad(3, 7), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::fill(std::begin(target), std::end(target), 0);
    SdmaRing ring(row.node);
    row.write(ring);
    ring.ringDoorbell();
    EXPECT_EQ(ring.waitFor(), row.accepted);
    EXPECT_EQ(ring.errorReason(), row.accepted ? 0 : 1);
    if (!row.accepted) {
      EXPECT_EQ(ring.readPointer(), 0u);
    }
  }
}

TEST_F(SdmaLimitsTest, SeveralShortRingsTogetherMakeOneLongEnoughDoorbell) {
  // The runtime publishes 64 dwords at a time; the engine judges the doorbell
  // by what it brings since the value before.
  SdmaRing ring(gfx900Node);
  alignas(4) static uint8_t target[8];
  for (int i = 0; i < 3; ++i) {
    uint64_t start = ring.index;
    ring.constantFill(target, 0x01010101u * static_cast<uint32_t>(i + 1), 8);
    padTo64(ring, start);
    ring.ringDoorbell();
    ASSERT_TRUE(ring.waitFor());
    EXPECT_EQ(target[7], i + 1);
  }
}

TEST_F(SdmaLimitsTest, MemoryPollsWaitForTheValueTheyName) {
  struct Row {
    const char* name;
    uint32_t header;  // op 8, memory poll, the compare function in bits 28-30
    uint32_t reference, mask;
    uint64_t blocking, releasing;  // values of the polled word
  };
  const Row rows[] = {
      {"equal to 0", 0xB0000008, 0, 0xFFFFFFFF, 1, 0},
      {"not equal to the armed 1 (the runtime's event wait)", 0xC0000008, 1, 0xFFFFFFFF, 1, 0},
      {"not equal to 1, a value driven below 0 also ends it", 0xC0000008, 1, 0xFFFFFFFF, 1, ~0ull},
      {"greater than or equal under a mask", 0xD0000008, 0x40, 0xF0, 0x3F, 0x41},
      {"less than, high bits beyond the low dword ignored", 0x90000008, 5, 0xFFFFFFFF, 5 | (1ull << 40), 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SdmaRing ring(gfx90aNode);
    uint64_t polled = row.blocking;
    uint64_t afterPoll = 0;
    ring.put({row.header, low(&polled), high(&polled), row.reference, row.mask, 0x0FFF0004});
    uint64_t pollEnd = ring.index * 4;
    ring.atomicDecrement(&afterPoll);
    ring.ringDoorbell();
    // The engine stays on the poll: nothing after it runs.
    for (int i = 0; i < 2000; ++i) sched_yield();
    EXPECT_LT(ring.readPointer(), pollEnd);
    EXPECT_EQ(__atomic_load_n(&afterPoll, __ATOMIC_ACQUIRE), 0u);
    __atomic_store_n(&polled, row.releasing, __ATOMIC_RELEASE);
    ASSERT_TRUE(ring.waitFor());
    EXPECT_EQ(__atomic_load_n(&afterPoll, __ATOMIC_ACQUIRE), ~0ull);
  }
}

}  // namespace
}  // namespace qvsim::test
