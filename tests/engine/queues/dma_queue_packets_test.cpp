// The packets an SDMA queue writes, read back from the simulated engine's
// log: the command frame on each generation, every transfer form with its
// chunking, the doorbell and its minimum, and the ring's wrap.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/dma_queue.h"
#include "sdma_expectations.h"
#include "simulated_queues.h"

namespace quorvane::Graph::test {
namespace {

class DmaQueuePackets : public ::testing::Test {
protected:
  void SetUp() override { restartLog(); }

  /// Publishes and waits for `done`, then returns what the engine ran.
  static PacketList runAndRead(DmaQueue& queue, const Event& done) {
    queue.publish();
    waitDone(done);
    // The engine logs a packet after running it: the last one completes
    // `done` before it is logged.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits at most ten seconds. Past the deadline the log is read as it stands, so a stuck engine
    // fails the comparison instead of hanging the test.
    while (queue.readPointerBytes() < queue.getPublishedBytes() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return dwordsOf(loggedPackets(queue.getRing()));
  }

  /// 9 MiB of scratch memory for sources and destinations.
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(9 << 20);
  // Rounds up to 256 bytes: an address ending in 0x1010 becomes 0x1100.
  std::uint64_t base = (addressOf(memory.data()) + 255) & ~std::uint64_t{255};
};

struct FrameCase {
  const char* isa;
  bool timed;
  /// Builds the expected packets from the wait event, the output event and
  /// the copy's addresses.
  PacketList (*expected)(const Event& wait, const Event& out, std::uint64_t source, std::uint64_t destination);
};

TEST_F(DmaQueuePackets, CommandFrameByGeneration) {
  const FrameCase cases[] = {
      {"gfx90a", false,
       [](const Event& w, const Event& o, std::uint64_t s, std::uint64_t d) {
         // Untimed gfx9 frame: a poll for the input, gfx9PollPacket, the copy, then the atomic
         // that completes the output.
         return PacketList{pollPacket(w), gfx9PollPacket(), copyPacket(256, s, d), atomicPacket(o)};
       }},
      {"gfx90a", true,
       [](const Event& w, const Event& o, std::uint64_t s, std::uint64_t d) {
         // Timed frames bracket the work with TIMESTAMP packets at byte offsets 32 and 40 of the
         // output's signal record, which the check below reads as record[4] and record[5].
         return PacketList{pollPacket(w),         timestampPacket(o, 32), gfx9PollPacket(),
                           copyPacket(256, s, d), timestampPacket(o, 40), atomicPacket(o)};
       }},
      {"gfx1100", true,
       [](const Event& w, const Event& o, std::uint64_t s, std::uint64_t d) {
         // gfx1100 replaces gfx9PollPacket with GCR start and end packets around the copy.
         return PacketList{pollPacket(w),         timestampPacket(o, 32), gcrStartPacket(), copyPacket(256, s, d),
                           gcrEndPacket(),        timestampPacket(o, 40), atomicPacket(o)};
       }},
      // gfx900 takes no doorbell for fewer than 64 new dwords: the 27 dwords
      // of the command are padded with a NOP over the other 37.
      {"gfx900", false,
       [](const Event& w, const Event& o, std::uint64_t s, std::uint64_t d) {
         Dwords padding(16, 0);
         padding[0] = 36u << 16;
         return PacketList{pollPacket(w), gfx9PollPacket(), copyPacket(256, s, d), atomicPacket(o),
                           padding};
       }},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(std::string(c.isa) + (c.timed ? " timed" : ""));
    restartLog();
    DmaQueue queue(targetFor(c.isa));
    // An input that is already done, from no queue, still gets a poll packet at the head of the
    // frame.
    std::vector<EventPtr> waits = {doneEvent(nullptr)};
    const Event& wait = *waits[0];
    EventPtr out = armedEvent(c.timed);
    const Event& done = *out;
    CopyNodeInfo info;
    info.source = base;
    info.destination = base + 4096;
    info.width = 256;
    queue.addCopy(info, waits, std::move(out));
    // The producer is recorded when the copy is added, before publication.
    EXPECT_EQ(done.producer.load(), &queue);
    EXPECT_EQ(runAndRead(queue, done), c.expected(wait, done, base, base + 4096));
    EXPECT_EQ(queue.getHeldEvents().size(), 2u) << "the output, then the input it follows";
    if (c.timed) {
      // The engine's TIMESTAMP words, not a host clock, give the times.
      auto* record = reinterpret_cast<const std::uint64_t*>(done.signal.handle);
      EXPECT_NE(record[4], 0u) << "start_ts";
      EXPECT_LE(record[4], record[5]) << "end_ts";
      CompletionTicks ticks = queue.readCompletionTicks(done);
      EXPECT_NE(ticks.start, 0u);
      EXPECT_LE(ticks.start, ticks.end);
      EXPECT_EQ(done.start.load(), 0u) << "the host fields stay unused";
    }
  }
}

struct TransferCase {
  const char* name;
  const char* isa;
  CopyNodeInfo copy;
  bool fill;
  FillNodeInfo fillInfo;
  PacketList transfer;
};

TEST_F(DmaQueuePackets, TransferForms) {
  // s and d are 4 MiB + 64 apart, so a source just over 0x3FFFE0 bytes long ends before the
  // destination begins.
  const std::uint64_t s = base, d = base + (4 << 20) + 64;
  auto copy = [](std::uint64_t dst, std::uint64_t dp, std::uint64_t ds, std::uint64_t src, std::uint64_t sp,
                 std::uint64_t ss, std::uint32_t w, std::uint32_t h, std::uint32_t z) {
    CopyNodeInfo info;
    info.destination = dst, info.destinationPitch = dp, info.destinationSlicePitch = ds;
    info.source = src, info.sourcePitch = sp, info.sourceSlicePitch = ss;
    info.width = w, info.height = h, info.depth = z;
    return info;
  };
  // Rows of 32 bytes (8 four-byte elements), 4 rows at a 64-byte source pitch, placed at (8, 8) on
  // a 16 × 16 surface.
  CopyNodeInfo tiled = copy(d, 0, 0, s, 64, 0, 32, 4, 1);
  tiled.tiledWordA = 15, tiled.tiledWordB = 15, tiled.tiledX = 8, tiled.tiledY = 8;
  // Mode 2 has a layout on every generation, which the simulated engine
  // needs to carry the packet out.
  tiled.log2ElementSize = 2, tiled.swizzleMode = 2;
  const Dwords tiledGfx9 = {0x501, lo(d), hi(d), (8u << 16) | 8, 15u << 16, 15, (2u << 3) | 2 | 0x200 | (15u << 16),
                            lo(s), hi(s), 0, 15u << 16, 63, (3u << 16) | 7, 0};
  Dwords tiledGfx10 = tiledGfx9;
  // gfx10 and later drop the 15 << 16 that gfx9 carries in dword 6.
  tiledGfx10[6] = (2u << 3) | 2 | 0x200;
  CopyNodeInfo detile = tiled;
  std::swap(detile.source, detile.destination);
  detile.destinationPitch = 64, detile.sourcePitch = 0, detile.detile = 1;
  Dwords detiled = tiledGfx9;
  // A detiling packet differs from a tiling one only in dword 0's top bit.
  detiled[0] |= 0x80000000u;
  // Packets of one row of 8 elements each: row y of slice z of the linear
  // side from `linear`, at row 8 + y and slice z of the surface.
  auto tiledRow = [&](Dwords packet, std::uint64_t linear, std::uint32_t y, std::uint32_t z) {
    // Rewrites the coordinates to surface row 8 + y and slice z, the linear address, and the
    // extent fields for a single row.
    packet[3] = ((8 + y) << 16) | 8;
    packet[4] |= z;
    packet[7] = lo(linear), packet[8] = hi(linear);
    packet[10] = 7u << 16, packet[11] = 7, packet[12] = 7;
    return packet;
  };
  CopyNodeInfo oddPitch = tiled;
  // 66 bytes is no whole number of 4-byte elements, so each row gets its own packet, at s, s + 66
  // and s + 132.
  oddPitch.sourcePitch = 66, oddPitch.height = 3;
  CopyNodeInfo oddPitchRow = oddPitch;
  oddPitchRow.height = 1;
  CopyNodeInfo oddPitchSlices = oddPitch;
  // With no slice pitch, slices follow at height rows: slice 1 starts at row 2, byte 132.
  oddPitchSlices.height = 2, oddPitchSlices.depth = 2;
  // 16384 elements, the most the pitch field holds, and one more.
  CopyNodeInfo widestPitch = tiled;
  widestPitch.sourcePitch = 0x4000 * 4, widestPitch.height = 2;
  Dwords widestPitchGfx10 = tiledGfx10;
  // The pitch fields of one packet for 0x4000 elements: pitch − 1, pitch·height − 1 with height 2,
  // and height − 1 in the upper half of dword 12.
  widestPitchGfx10[10] = 0x3FFFu << 16, widestPitchGfx10[11] = 2 * 0x4000 - 1, widestPitchGfx10[12] = (1u << 16) | 7;
  CopyNodeInfo pastPitch = detile;
  // 0x4001 elements, one past the field, forces one packet per row.
  pastPitch.destinationPitch = 0x4001 * 4, pastPitch.height = 2;

  const TransferCase cases[] = {
      {"linear copy one byte over a chunk", "gfx90a", copy(d, 0, 0, s, 0, 0, 0x3FFFE0 + 1, 1, 1), false, {},
       {copyPacket(0x3FFFE0, s, d), copyPacket(1, s + 0x3FFFE0, d + 0x3FFFE0)}},
      {"fill of 8 MiB in two packets", "gfx90a", {}, true, {base, 0xA5A5A5A5, 8 << 20},
       {fillPacket(base, 0xA5A5A5A5, 0x400000), fillPacket(base + 0x400000, 0xA5A5A5A5, 0x400000)}},
      {"zero-byte fill writes no transfer", "gfx90a", {}, true, {base, 1, 0}, {}},
      {"2D copy: one linear copy per row", "gfx90a", copy(d, 32, 0, s, 64, 0, 16, 3, 1), false, {},
       {copyPacket(16, s, d), copyPacket(16, s + 64, d + 32), copyPacket(16, s + 128, d + 64)}},
      {"3D copy: one sub-window packet of 16-byte elements", "gfx90a", copy(d, 64, 256, s, 128, 512, 64, 4, 2),
       false, {},
       {{(4u << 29) | 0x401, lo(s), hi(s), 0, 7u << 13, 31, lo(d), hi(d), 0, 3u << 13, 15, (3u << 16) | 3, 1}}},
      {"3D copy from 2-byte aligned addresses", "gfx90a", copy(d + 2, 32, 64, s + 2, 32, 64, 6, 2, 2), false, {},
       {{(1u << 29) | 0x401, lo(s), hi(s), 1, 15u << 13, 31, lo(d), hi(d), 1, 15u << 13, 31, (1u << 16) | 2, 1}}},
      {"3D copy on gfx12 shifts the pitch by 16", "gfx1201", copy(d, 64, 256, s, 128, 512, 64, 4, 2), false, {},
       {{(4u << 29) | 0x401, lo(s), hi(s), 0, 7u << 16, 31, lo(d), hi(d), 0, 3u << 16, 15, (3u << 16) | 3, 1}}},
      {"3D copy with a zero pitch takes the row form", "gfx90a", copy(d, 0, 64, s, 16, 64, 16, 1, 2), false, {},
       {copyPacket(16, s, d), copyPacket(16, s + 64, d + 64)}},
      {"tiling copy on gfx9", "gfx90a", tiled, false, {}, {tiledGfx9}},
      {"tiling copy on gfx10 and later", "gfx1100", tiled, false, {}, {tiledGfx10}},
      {"detiling copy", "gfx90a", detile, false, {}, {detiled}},
      {"tiling rows at a pitch of no whole element: a packet a row", "gfx1100", oddPitch, false, {},
       {tiledRow(tiledGfx10, s, 0, 0), tiledRow(tiledGfx10, s + 66, 1, 0), tiledRow(tiledGfx10, s + 132, 2, 0)}},
      {"tiling one row at a pitch of no whole element: its width as its pitch", "gfx1100", oddPitchRow, false, {},
       {tiledRow(tiledGfx10, s, 0, 0)}},
      {"tiling slices at a pitch of no whole element: a packet a row, from its slice", "gfx1100", oddPitchSlices,
       false, {},
       {tiledRow(tiledGfx10, s, 0, 0), tiledRow(tiledGfx10, s + 66, 1, 0), tiledRow(tiledGfx10, s + 132, 0, 1),
        tiledRow(tiledGfx10, s + 198, 1, 1)}},
      {"tiling rows at the widest pitch the field holds: one packet", "gfx1100", widestPitch, false, {},
       {widestPitchGfx10}},
      {"detiling rows at a pitch past the field: a packet a row", "gfx90a", pastPitch, false, {},
       {tiledRow(detiled, s, 0, 0), tiledRow(detiled, s + 0x4001 * 4, 1, 0)}},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    restartLog();
    DmaQueue queue(targetFor(c.isa));
    EventPtr out = armedEvent();
    const Event& done = *out;
    if (c.fill)
      queue.addFill(c.fillInfo, {}, std::move(out));
    else
      queue.addCopy(c.copy, {}, std::move(out));
    PacketList expected;
    // With no waits the frame has no input poll: only the pre-transfer packet, the transfer, GCR
    // end where present, and the atomic.
    expected.push_back(queue.hasGcr() ? gcrStartPacket() : gfx9PollPacket());
    expected.insert(expected.end(), c.transfer.begin(), c.transfer.end());
    if (queue.hasGcr()) expected.push_back(gcrEndPacket());
    expected.push_back(atomicPacket(done));
    EXPECT_EQ(runAndRead(queue, done), expected);
  }
}

TEST_F(DmaQueuePackets, DoorbellRungOncePerPublication) {
  DmaQueue queue(targetFor("gfx1100"));
  std::vector<std::uint64_t> expected;
  for (unsigned copies : {2u, 5u, 1u}) {
    EventPtr out;
    for (unsigned i = 0; i < copies; ++i) {
      // Each copy gets its own output; only the last one is kept and awaited.
      out = armedEvent();
      CopyNodeInfo info;
      info.source = base, info.destination = base + 64, info.width = 8;
      queue.addCopy(info, {}, EventPtr(out));
    }
    // Before publish, the published bytes stay at the previous doorbell value, zero on the first
    // cycle.
    EXPECT_EQ(queue.getPublishedBytes(), expected.empty() ? 0 : expected.back()) << "packets wait for publication";
    queue.publish();
    queue.publish();  // nothing new: no second doorbell
    // The SDMA doorbell carries the write offset in bytes, the write index in dwords times 4.
    expected.push_back(queue.getWriteIndex() * 4);
    waitDone(*out);
    while (loggedDoorbells(queue.getRing()).size() < expected.size()) sched_yield();
  }
  EXPECT_EQ(loggedDoorbells(queue.getRing()), expected);
}

struct WrapCase {
  const char* isa;
  std::uint32_t minimumPerDoorbell;
};

TEST_F(DmaQueuePackets, RingWrapsWithNopAndZeroTail) {
  for (const WrapCase& c : {WrapCase{"gfx90a", 0}, WrapCase{"gfx900", 64}}) {
    SCOPED_TRACE(c.isa);
    DmaQueue queue(targetFor(c.isa));
    // gfx900 needs at least 64 new dwords per doorbell; gfx90a has no minimum.
    EXPECT_EQ(queue.getMinimumDwordsPerDoorbell(), c.minimumPerDoorbell);
    // Logging stays off while the ring is filled, so the log later holds only the packets around
    // the wrap.
    qvsimLogEnable(0);
    // Linear copies of 7 dwords up to a few packets before the wrap.
    while (queue.getWriteIndex() + c.minimumPerDoorbell + 7 * 8 < DmaQueue::ringDwords)
      queue.copyLinear(base + 64, base, 4);
    // A zero-byte fill adds only the frame and its atomic, so waiting on it drains every copy so
    // far.
    EventPtr drained = armedEvent();
    queue.addFill({base + 128, 0, 0}, {}, EventPtr(drained));
    queue.publish();
    waitDone(*drained);

    restartLog();
    // The bytes at base + 1024 are one-byte sources, and those at base + 2048 their destinations.
    auto* bytes = reinterpret_cast<std::uint8_t*>(base);
    std::uint64_t wrapFrom = 0;
    // Keeps copying until the write index is three 7-dword copies past the ring's end.
    for (std::uint32_t i = 0; queue.getWriteIndex() < DmaQueue::ringDwords + 3 * 7; ++i) {
      std::uint64_t before = queue.getWriteIndex();
      // Each source byte is i + 1, non-zero for the first 255 copies, so the final check can stop
      // at the first zero.
      bytes[1024 + i] = static_cast<std::uint8_t>(i + 1);
      queue.copyLinear(base + 2048 + i, base + 1024 + i, 1);
      // Records the write index from before the copy that crossed the end. Zero means "not yet",
      // since the ring is nearly full by then.
      if (queue.getWriteIndex() > DmaQueue::ringDwords && wrapFrom == 0) wrapFrom = before;
    }
    ASSERT_NE(wrapFrom, 0u);
    // Reaching the ring's end publishes the packets before the wrap, so the published bytes reach
    // ringBytes before the explicit publish below.
    EXPECT_GE(queue.getPublishedBytes(), DmaQueue::ringBytes) << "the wrap publishes up to the ring's end";
    EventPtr done = armedEvent();
    queue.addFill({base + 128, 0, 0}, {}, EventPtr(done));
    queue.publish();
    waitDone(*done);

    std::vector<QvsimLogEntry> packets = loggedPackets(queue.getRing());
    std::size_t nop = 0;
    while (nop < packets.size() && packets[nop].position != wrapFrom * 4) ++nop;
    ASSERT_LT(nop + 1, packets.size()) << "a NOP at the tail";
    // The upper half of the NOP's first dword holds the complement of wrapFrom's low 16 bits.
    EXPECT_EQ(packets[nop].dwords[0], ~static_cast<std::uint32_t>(wrapFrom) << 16);
    EXPECT_EQ(packets[nop + 1].position, DmaQueue::ringBytes) << "the next packet starts the second lap";
    // Only copyLinear runs in that loop, so the second lap opens with a copy, opcode 1.
    EXPECT_EQ(packets[nop + 1].opcode, 1u);
    // Every copy, before and after the wrap, must have moved its byte.
    for (std::size_t i = 0; bytes[1024 + i] != 0; ++i)
      ASSERT_EQ(bytes[2048 + i], bytes[1024 + i]) << "copy " << i;
  }
}

} // namespace
} // namespace quorvane::Graph::test
