// The simulated SDMA engine executing every packet kind the runtime writes.
#include "kfd_fixture.h"
#include "sdma_ring.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace qvsim::test {
namespace {

class SdmaQueueTest : public KfdTest {
 protected:
  // Node 1 uses the gfx9 packet layouts, node 2 the gfx12 ones, node 3 the
  // gfx10 and gfx11 ones.
  const char* topology() const override { return "gpu name=gfx90a; gpu name=gfx1200; gpu name=gfx1100"; }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

struct Box {
  uint64_t width, height, depth;  // bytes, rows, slices
  uint64_t sourcePitch, sourceSlice, destinationPitch, destinationSlice;
};

/// The sub-window packet as the runtime encodes a strided copy.
void subWindowCopy(SdmaRing& ring, uint8_t* destination, const uint8_t* source, const Box& box, bool gfx12) {
  auto tz = [](uint64_t v) { return v ? static_cast<uint32_t>(__builtin_ctzll(v)) : 64u; };
  uint64_t s = reinterpret_cast<uint64_t>(source), d = reinterpret_cast<uint64_t>(destination);
  uint32_t e = std::min({tz(s % 4), tz(d % 4), tz(box.width), tz(box.sourcePitch), tz(box.sourceSlice),
                         tz(box.destinationPitch), tz(box.destinationSlice), 4u});
  uint32_t shift = gfx12 ? 16 : 13;
  ring.put({(e << 29) | 0x401, static_cast<uint32_t>(s & ~3ull), static_cast<uint32_t>(s >> 32),
            static_cast<uint32_t>((s & 3) >> e), static_cast<uint32_t>(((box.sourcePitch >> e) - 1) << shift),
            static_cast<uint32_t>((box.sourceSlice >> e) - 1), static_cast<uint32_t>(d & ~3ull),
            static_cast<uint32_t>(d >> 32), static_cast<uint32_t>((d & 3) >> e),
            static_cast<uint32_t>(((box.destinationPitch >> e) - 1) << shift),
            static_cast<uint32_t>((box.destinationSlice >> e) - 1),
            static_cast<uint32_t>(((box.height - 1) << 16) | ((box.width >> e) - 1)),
            static_cast<uint32_t>(box.depth - 1)});
}

void expectBoxCopied(const uint8_t* destination, const uint8_t* source, const Box& box) {
  for (uint64_t z = 0; z < box.depth; ++z)
    for (uint64_t y = 0; y < box.height; ++y)
      ASSERT_EQ(std::memcmp(destination + z * box.destinationSlice + y * box.destinationPitch,
                            source + z * box.sourceSlice + y * box.sourcePitch, box.width),
                0)
          << "row " << y << " slice " << z;
}

/// Random delays of the simulated engines for one test, the process's own
/// setting (a delays run sets one) restored afterwards.
class ScopedRandomDelays {
 public:
  ScopedRandomDelays(uint32_t maxMicroseconds, uint64_t seed) {
    saved = qvsimRandomDelays(&savedSeed);
    qvsimSetRandomDelays(maxMicroseconds, seed);
  }
  ~ScopedRandomDelays() { qvsimSetRandomDelays(saved, savedSeed); }

 private:
  uint32_t saved = 0;
  uint64_t savedSeed = 0;
};

// Also under random delays: a ring's work and its atomics then come late,
// and every packet must still run whole and in ring order.
TEST_F(SdmaQueueTest, PacketsDoWhatTheyEncode) {
  struct Case {
    const char* name;
    uint32_t node;
    std::function<void(SdmaRing&)> write;
    std::function<void()> check;
  };
  std::vector<uint8_t> source = pattern(0x400100, 3);
  std::vector<uint8_t> destination(source.size());
  uint64_t counter = 0, stamp = 0, before = 0;
  // Shared memory as the simulator's allocations are (windows of a memfd),
  // whose zero fills drop whole pages rather than write them.
  constexpr size_t sharedSize = 3u << 20;
  int sharedFile = memfd_create("sdma_queue_test", 0);
  ASSERT_GE(sharedFile, 0);
  ASSERT_EQ(ftruncate(sharedFile, sharedSize), 0);
  auto* shared = static_cast<uint8_t*>(mmap(nullptr, sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFile, 0));
  close(sharedFile);
  ASSERT_NE(shared, MAP_FAILED);
  Box box{12, 3, 2, 16, 64, 20, 80};
  Box odd{6, 3, 2, 10, 40, 14, 60};  // 2-byte elements, bases 2 bytes past a word
  std::vector<Case> cases = {
      {"linear copy", 1, [&](SdmaRing& r) { r.copyLinear(destination.data(), source.data(), 100); },
       [&] {
         EXPECT_EQ(std::memcmp(destination.data(), source.data(), 100), 0);
         EXPECT_EQ(destination[100], 0);
       }},
      {"linear copy split at 0x3FFFE0 bytes", 1,
       [&](SdmaRing& r) {
         r.copyLinear(destination.data(), source.data(), 0x3FFFE0);
         r.copyLinear(destination.data() + 0x3FFFE0, source.data() + 0x3FFFE0, 1);
       },
       [&] { EXPECT_EQ(std::memcmp(destination.data(), source.data(), 0x3FFFE1), 0); }},
      {"sub-window copy, gfx9 layout", 1,
       [&](SdmaRing& r) { subWindowCopy(r, destination.data(), source.data(), box, false); },
       [&] { expectBoxCopied(destination.data(), source.data(), box); }},
      {"sub-window copy, gfx12 layout", 2,
       [&](SdmaRing& r) { subWindowCopy(r, destination.data(), source.data(), box, true); },
       [&] { expectBoxCopied(destination.data(), source.data(), box); }},
      {"sub-window copy of 2-byte elements", 1,
       [&](SdmaRing& r) { subWindowCopy(r, destination.data() + 6, source.data() + 2, odd, false); },
       [&] { expectBoxCopied(destination.data() + 6, source.data() + 2, odd); }},
      {"constant fill repeats the word", 1, [&](SdmaRing& r) { r.constantFill(destination.data(), 0x11223344, 10); },
       [&] {
         const uint8_t expected[] = {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0};
         EXPECT_EQ(std::memcmp(destination.data(), expected, sizeof expected), 0);
       }},
      {"constant fill keeps the word's phase past 64 bytes", 1,
       [&](SdmaRing& r) { r.constantFill(destination.data() + 3, 0x11223344, 1001); },
       [&] {
         const uint8_t word[] = {0x44, 0x33, 0x22, 0x11};
         unsigned wrong = destination[0] | destination[1] | destination[2] | destination[1004];
         for (size_t i = 0; i < 1001; ++i) wrong += destination[3 + i] != word[i % 4];
         EXPECT_EQ(wrong, 0u);
       }},
      {"constant fill of 8 MiB as two packets", 1,
       [&](SdmaRing& r) {
         destination.resize(8u << 20);
         r.constantFill(destination.data(), 0x7f7f7f7f, 4u << 20);
         r.constantFill(destination.data() + (4u << 20), 0x7f7f7f7f, 4u << 20);
       },
       [&] {
         EXPECT_TRUE(std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0x7f; }));
       }},
      // Zero fills: of shared memory, its first and last pages covered in
      // part; of private memory, which is written.
      {"zero fill of shared memory", 1,
       [&](SdmaRing& r) {
         std::memset(shared, 0xAB, sharedSize);
         r.constantFill(shared + 8, 0, 0x200000);
         r.constantFill(shared + 8 + 0x200000, 0, sharedSize - 0x200000 - 16);
       },
       [&] {
         uint64_t wrong = 0;
         for (size_t i = 0; i < sharedSize; ++i) wrong += shared[i] != (i < 8 || i >= sharedSize - 8 ? 0xAB : 0);
         EXPECT_EQ(wrong, 0u);
       }},
      {"zero fill of private memory", 1,
       [&](SdmaRing& r) {
         destination.assign(3u << 20, 0xCD);
         r.constantFill(destination.data() + 8, 0, 0x200000);
       },
       [&] {
         uint64_t wrong = 0;
         for (size_t i = 0; i < destination.size(); ++i)
           wrong += destination[i] != (i < 8 || i >= 8 + 0x200000 ? 0xCD : 0);
         EXPECT_EQ(wrong, 0u);
       }},
      {"atomic decrements the 64-bit value", 1,
       [&](SdmaRing& r) {
         counter = 1;
         r.atomicDecrement(&counter);
         r.atomicDecrement(&counter);
       },
       [&] { EXPECT_EQ(counter, ~0ull); }},
      {"timestamp writes the GPU clock", 1,
       [&](SdmaRing& r) {
         before = qvsimGpuTimestamp();
         r.timestamp(&stamp);
       },
       [&] {
         EXPECT_GE(stamp, before);
         EXPECT_LE(stamp, qvsimGpuTimestamp());
       }},
      {"cache requests, register poll and nops pass", 1,
       [&](SdmaRing& r) {
         r.put({0x00000111, 0, 0xC3C00000, 0, 0});
         r.put({0x00000008, 0, 0x80000000, 0, 0, 0});
         r.put({0x00000111, 0, 0x80400000, 0, 0});
         r.put({3u << 16, 0xdeadbeef, 0xFF, 0xFFFFFFFF});  // skipped garbage
         r.copyLinear(destination.data(), source.data(), 4);
       },
       [&] { EXPECT_EQ(std::memcmp(destination.data(), source.data(), 4), 0); }},
  };
  for (uint32_t maxDelay : {0u, 300u}) {
    ScopedRandomDelays delays(maxDelay, 5);
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (maxDelay != 0 ? ", random delays" : ""));
      std::fill(destination.begin(), destination.end(), 0);
      SdmaRing ring(c.node);
      c.write(ring);
      ring.ringDoorbell();
      ASSERT_TRUE(ring.waitFor());
      EXPECT_EQ(ring.errorReason(), 0);
      c.check();
    }
  }
  munmap(shared, sharedSize);
}

TEST_F(SdmaQueueTest, PollHoldsLaterPacketsUntilTheValueIsZero) {
  SdmaRing ring(1);
  uint64_t event = 1;
  std::vector<uint8_t> source = pattern(64, 9), first(64), second(64);
  ring.copyLinear(first.data(), source.data(), 64);
  uint64_t firstEnd = ring.index * 4;
  ring.pollUntilZero(&event);
  ring.copyLinear(second.data(), source.data(), 64);
  ring.ringDoorbell();
  ASSERT_TRUE(ring.waitFor(firstEnd));
  EXPECT_EQ(first, source);
  // The engine stays on the poll: nothing after it runs.
  for (int i = 0; i < 1000; ++i) sched_yield();
  EXPECT_EQ(ring.readPointer(), firstEnd);
  EXPECT_EQ(second[0], 0);
  __atomic_store_n(&event, 0, __ATOMIC_RELEASE);
  ASSERT_TRUE(ring.waitFor());
  EXPECT_EQ(second, source);
}

TEST_F(SdmaQueueTest, RingWrapFollowsTheWriterAcrossTheEnd) {
  SdmaRing ring(1);
  // Walk the write index to ten dwords before the ring end with large NOPs.
  while (ring.index + 0x4000 <= ringDwords - 10) ring.nop(0x3FFF);
  ring.nop(static_cast<uint32_t>(ringDwords - 10 - ring.index - 1));
  ASSERT_EQ(ring.index, ringDwords - 10);
  // The runtime's wrap: a NOP header made from the write index, zeros to the
  // end, and the write index moved to the next lap.
  uint64_t slot = ring.index % ringDwords;
  std::fill(ring.ring + slot, ring.ring + ringDwords, 0);
  ring.ring[slot] = static_cast<uint32_t>(~static_cast<uint32_t>(ring.index)) << 16;
  ring.index = ringDwords;
  std::vector<uint8_t> source = pattern(256, 1), destination(256);
  ring.copyLinear(destination.data(), source.data(), 256);
  ring.ringDoorbell();
  ASSERT_TRUE(ring.waitFor());
  EXPECT_EQ(ring.readPointer(), (ringDwords + 7) * 4);
  EXPECT_EQ(destination, source);
}

// Tiled surfaces lie as the GPU lays them out: 64 KiB blocks in which an
// element's offset follows the swizzle equation of the mode, on a gfx9 and a
// gfx12 engine.
TEST_F(SdmaQueueTest, TiledCopiesRoundTrip) {
  struct Case {
    const char* name;
    uint32_t node, mode;
    /// Where element (9, 1) of 4-byte elements lies: bit i of its offset
    /// by the mode's documented equation (gfx9 mode 9: b0 b1 b2 b3 y0 y1 y2
    /// b4 y3 b5 ...; gfx12 mode 3: b0 b1 b2 y0 b3 y1 b4 y2 y3 b5 ...), with
    /// byte-address bits b2 and b5 and row bit y0 set.
    uint32_t offset;
  };
  for (const Case& c : {Case{"gfx9 mode 9", 1, 9, 4 + 16 + 512}, Case{"gfx12 mode 3", 2, 3, 4 + 8 + 512}}) {
    SCOPED_TRACE(c.name);
    SdmaRing ring(c.node);
    constexpr uint32_t width = 20, height = 10, e = 2;  // 4-byte elements
    std::vector<uint8_t> linear = pattern(width * height * 4, 5), back(linear.size());
    std::vector<uint8_t> tiled(1 << 16);  // one block
    ring.tiledCopy(false, c.mode, e, tiled.data(), linear.data(), width, height);
    ring.tiledCopy(true, c.mode, e, tiled.data(), back.data(), width, height);
    ring.ringDoorbell();
    ASSERT_TRUE(ring.waitFor());
    EXPECT_EQ(back, linear);
    EXPECT_EQ(std::memcmp(&tiled[c.offset], &linear[(width + 9) * 4], 4), 0);
  }
}

// An engine lays out only the modes its GPU has. Where AMD has none (gfx9's
// variable-size modes and its R modes with 16-byte elements; gfx11's z and r
// modes without a table of their own, which the tests' reading lays out by
// the shared z/r table for the kernels' sake), a tiled copy is a packet the
// engine cannot execute: it stops the queue and writes nothing. The GPU's
// own modes run, gfx11's standard modes by their 3D tables among them.
TEST_F(SdmaQueueTest, TiledCopiesOfModesTheGpuLacksStopTheQueue) {
  struct Case {
    const char* name;
    uint32_t node, mode, e;
    bool runs;
  };
  const Case cases[] = {
      {"gfx9 mode 9", 1, 9, 2, true},
      {"gfx9 mode 3, 8-byte elements", 1, 3, 3, true},
      {"gfx9 mode 3, 16-byte elements", 1, 3, 4, false},
      {"gfx9 variable-size mode 12", 1, 12, 2, false},
      {"gfx9 variable-size mode 15, 1-byte elements", 1, 15, 0, false},
      {"gfx9 variable-size mode 28", 1, 28, 2, false},
      {"gfx11 mode 6", 3, 6, 2, true},
      {"gfx11 standard mode 5, by its 3D table", 3, 5, 2, true},
      {"gfx11 mode 24, the 64 KiB z/r table's own", 3, 24, 2, true},
      {"gfx11 mode 4, no table of its own", 3, 4, 2, false},
      {"gfx11 mode 8, no table of its own", 3, 8, 1, false},
      {"gfx11 mode 19, no table of its own", 3, 19, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdmaRing ring(c.node);
    constexpr uint32_t width = 20, height = 10;
    std::vector<uint8_t> linear = pattern(width * height << c.e, 9);
    std::vector<uint8_t> tiled(1 << 18);  // a block of the largest size
    ring.tiledCopy(false, c.mode, c.e, tiled.data(), linear.data(), width, height);
    ring.ringDoorbell();
    EXPECT_EQ(ring.waitFor(), c.runs);
    EXPECT_EQ(ring.errorReason() != 0, !c.runs);
    const bool untouched = std::all_of(tiled.begin(), tiled.end(), [](uint8_t byte) { return byte == 0; });
    EXPECT_EQ(untouched, !c.runs) << "the surface as it was";
  }
}

TEST_F(SdmaQueueTest, PausedQueueRunsNothingUntilResumed) {
  SdmaRing ring(1);
  std::vector<uint8_t> source = pattern(32, 2), destination(32);
  qvsimPauseQueue(ring.memory);
  EXPECT_EQ(qvsimQueuePaused(ring.memory), 1);
  ring.copyLinear(destination.data(), source.data(), 32);
  ring.ringDoorbell();
  for (int i = 0; i < 1000; ++i) sched_yield();
  EXPECT_EQ(ring.readPointer(), 0u);
  qvsimResumeQueue(ring.memory);
  ASSERT_TRUE(ring.waitFor());
  EXPECT_EQ(destination, source);
}

TEST_F(SdmaQueueTest, LogRecordsPacketsAndDoorbells) {
  qvsimLogClear();
  qvsimLogEnable(1);
  {
    SdmaRing ring(1);
    uint64_t word = 0;
    ring.constantFill(&word, 0x01010101, 4);
    ring.timestamp(&word);  // overwrites the fill; only the log matters here
    ring.ringDoorbell();
    ASSERT_TRUE(ring.waitFor());
    std::vector<QvsimLogEntry> entries(16);
    entries.resize(qvsimLogRead(entries.data(), entries.size()));
    qvsimLogEnable(0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // kind, opcode
    for (const QvsimLogEntry& entry : entries) {
      EXPECT_EQ(entry.queue, reinterpret_cast<uint64_t>(ring.memory));
      seen.emplace_back(entry.kind, entry.kind == QVSIM_LOG_PACKET ? entry.opcode : 0);
      if (entry.kind == QVSIM_LOG_DOORBELL) {
        EXPECT_EQ(entry.position, ring.index * 4);
      }
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {QVSIM_LOG_DOORBELL, 0}, {QVSIM_LOG_PACKET, 0x000B}, {QVSIM_LOG_PACKET, 0x020D}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(entries.at(1).dwordCount, 5u);
    EXPECT_EQ(entries.at(1).dwords[3], 0x01010101u);
  }
  qvsimLogClear();
}

TEST_F(SdmaQueueTest, InvalidPacketStopsTheQueueWithAnErrorReason) {
  SdmaRing ring(1);
  ring.put({0x000000FF});
  ring.ringDoorbell();
  EXPECT_FALSE(ring.waitFor());
  EXPECT_EQ(ring.errorReason(), 1);
  EXPECT_EQ(ring.readPointer(), 0u);
}

TEST_F(SdmaQueueTest, QueueCreationChecksItsArguments) {
  long queues = qvsimLiveCount(QVSIM_COUNT_QUEUES);
  void* ringMemory = nullptr;
  ASSERT_EQ(hsaKmtAllocMemory(0, ringBytes, flags(0xC1), &ringMemory), HSAKMT_STATUS_SUCCESS);
  std::vector<uint32_t> unknownMemory(1024);
  struct Case {
    const char* name;
    uint32_t node;
    HSA_QUEUE_TYPE type;
    void* ring;
    uint64_t size;
    HSAKMT_STATUS status;
  };
  const Case cases[] = {
      {"cpu node", 0, HSA_QUEUE_SDMA, ringMemory, ringBytes, HSAKMT_STATUS_INVALID_NODE_UNIT},
      {"compute queue", 1, HSA_QUEUE_COMPUTE_AQL, ringMemory, ringBytes, HSAKMT_STATUS_NOT_SUPPORTED},
      {"size not a power of two", 1, HSA_QUEUE_SDMA, ringMemory, ringBytes - 4096, HSAKMT_STATUS_INVALID_PARAMETER},
      {"ring beyond its memory", 1, HSA_QUEUE_SDMA, ringMemory, ringBytes * 2, HSAKMT_STATUS_INVALID_PARAMETER},
      {"memory the driver does not know", 1, HSA_QUEUE_SDMA, unknownMemory.data(), 4096,
       HSAKMT_STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsaQueueResource resource{};
    EXPECT_EQ(hsaKmtCreateQueue(c.node, c.type, 100, HSA_QUEUE_PRIORITY_NORMAL, c.ring, c.size, nullptr, &resource),
              c.status);
  }
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES), queues);
  HsaQueueResource resource{};
  ASSERT_EQ(hsaKmtCreateQueue(1, HSA_QUEUE_SDMA, 100, HSA_QUEUE_PRIORITY_NORMAL, ringMemory, ringBytes, nullptr,
                              &resource),
            HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES), queues + 1);
  EXPECT_EQ(hsaKmtDestroyQueue(resource.QueueId), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtDestroyQueue(resource.QueueId), HSAKMT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES), queues);
  EXPECT_EQ(hsaKmtFreeMemory(ringMemory, ringBytes), HSAKMT_STATUS_SUCCESS);
}

// Test code is compiled without the sanitizers' instrumentation; the
// AddressSanitizer build links its runtime in all the same.
extern "C" void __asan_init() __attribute__((weak));

TEST_F(SdmaQueueTest, ForkedChildOwnsNoneOfTheQueues) {
  SdmaRing ring(1);
  long queues = qvsimLiveCount(QVSIM_COUNT_QUEUES);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // exit() runs the process's destructors: nothing may wait for engine
    // threads the child does not have.
    bool ok = hsaKmtDestroyQueue(ring.resource.QueueId) == HSAKMT_STATUS_INVALID_PARAMETER &&
              qvsimLiveCount(QVSIM_COUNT_QUEUES) == queues - 1;
    // AddressSanitizer's exit-time leak check can deadlock in a child forked
    // from a threaded process; the other builds check exit() itself.
    if (__asan_init) std::_Exit(ok ? 0 : 1);
    std::exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's queue still runs.
  std::vector<uint8_t> source = pattern(16, 4), destination(16);
  ring.copyLinear(destination.data(), source.data(), 16);
  ring.ringDoorbell();
  ASSERT_TRUE(ring.waitFor());
  EXPECT_EQ(destination, source);
}

TEST_F(SdmaQueueTest, DestroyingAQueueStuckOnAPollReturns) {
  uint64_t event = 1;
  auto ring = std::make_unique<SdmaRing>(1);
  ring->pollUntilZero(&event);
  ring->ringDoorbell();
  ring.reset();  // must not wait for the event
  SUCCEED();
}

}  // namespace
}  // namespace qvsim::test
