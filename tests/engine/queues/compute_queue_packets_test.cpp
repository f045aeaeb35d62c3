// The packets a compute queue writes, read back from the simulated packet
// processor's log: barrier forms, dispatch fields, doorbells, and a dispatch
// that runs a kernel twin.
#include <array>
#include <optional>
#include <cstring>
#include <vector>

#include <veldo/exception.h>

#include "engine/aql_packets.h"
#include "engine/compute_queue.h"
#include "qvsim/control.h"
#include "simulated_queues.h"
#include "test_kernel.h"

namespace quorvane::Graph::test {
namespace {

using quorvane::test::TestKernel;

// Kernel twin that does nothing, for dispatches whose only effect under test is the packet they
// leave in the log.
void emptyTwin(const void*, const hsa_kernel_dispatch_packet_t*, void*) {}

// The AQL header is the low 16 bits of the first dword. In the HSA layout, bits 0-7 hold the
// packet type, bit 8 the barrier bit, bits 9-10 the acquire fence scope and bits 11-12 the release
// fence scope. So 0x1303 is a barrier-AND (3) with the barrier bit, agent acquire (1 << 9) and
// system release (2 << 11).
std::uint16_t headerOf(const QvsimLogEntry& packet) { return static_cast<std::uint16_t>(packet.dwords[0]); }

// Joins two little-endian dwords into one 64-bit field. Index 14 reads dwords 14 and 15, at byte
// offset 56, where both AQL barrier-AND and dispatch packets keep their completion signal.
std::uint64_t qword(const QvsimLogEntry& packet, unsigned index) {
  return packet.dwords[index] | std::uint64_t{packet.dwords[index + 1]} << 32;
}

// Counts the non-zero dependency signals among the five slots at dwords 2 to 11 of a barrier-AND
// packet. A barrier holds at most five, so seven foreign waits need two packets.
unsigned signalCount(const QvsimLogEntry& packet) {
  unsigned count = 0;
  for (unsigned i = 0; i < 5; ++i) count += qword(packet, 2 + 2 * i) != 0;
  return count;
}

class ComputeQueuePackets : public ::testing::Test {
protected:
  // Each test starts from an empty packet log, so the entries it reads are only its own.
  void SetUp() override { restartLog(); }

  /// Publishes and waits until the packet processor has run everything.
  std::vector<QvsimLogEntry> runAndRead() {
    queue.publish();
    // Blocks until the packet processor's read index reaches the write index, so the log read from
    // the ring's base holds every published packet.
    waitAqlRead(queue.getHsaQueue(), queue.getWriteIndex());
    return loggedPackets(queue.getHsaQueue()->base_address);
  }

  // A one-work-item dispatch of the fixture's empty kernel, with every other field left at
  // KernelNodeInfo's defaults.
  KernelNodeInfo emptyDispatch() {
    KernelNodeInfo info;
    info.kernel = kernel.get();
    info.blockX = info.blockY = info.blockZ = 1;
    info.gridX = info.gridY = info.gridZ = 1;
    return info;
  }

  // One queue serves every case of a test. Cases that leave waits pending flush them before the
  // next case begins.
  ComputeQueue queue{targetFor("gfx90a")};
  // Zero private, static group and minimum group sizes, in the argument order DispatchFields
  // relies on when it reads 96 back as private_segment_size.
  TestKernel kernel{0, 0, 0, emptyTwin, nullptr};
};

struct ExpectedPacket {
  std::uint16_t header;
  // Compared only for barrier-AND packets, since a dispatch has no dependency slots.
  unsigned signals;
  /// The completion is the output event's signal (else none).
  bool completesOutput;
};

struct BarrierCase {
  const char* name;
  // Events from doneEvent(nullptr), produced on no queue, so the queue needs a dependency signal
  // to wait on them.
  unsigned foreignWaits;
  // Events produced by this queue itself; its packet order already satisfies them, so they take no
  // signal slot.
  unsigned ownWaits;
  std::uint32_t acquire, release;
  bool output;
  /// The waits are collected for a dispatch (which then carries the output).
  bool dispatch;
  std::vector<ExpectedPacket> expected;
};

TEST_F(ComputeQueuePackets, BarrierForms) {
  // Kernel dispatch (type 2) with the barrier bit and no fences.
  const std::uint16_t dispatch = 0x0102;
  // A dispatch that completes a signal releases at system scope.
  const std::uint16_t dispatchWithEvent = 0x1102;
  const BarrierCase cases[] = {
      {"seven foreign waits then a dispatch", 7, 0, 0, 0, false, true,
       {{0x0103, 5, false}, {0x0103, 2, false}, {dispatch, 0, false}}},
      {"a same-queue wait adds no barrier", 0, 1, 0, 0, true, true, {{dispatchWithEvent, 0, true}}},
      {"pending acquire: plain barrier then fenced completion", 2, 0, 1, 2, true, false,
       {{0x0103, 2, false}, {0x1303, 0, true}}},
      // The merged packet keeps the barrier bit: it must not complete before
      // the queue's earlier packets.
      {"no acquire: one merged packet with the barrier bit", 2, 0, 0, 2, true, false, {{0x1103, 2, true}}},
      {"six waits: five plain, the sixth merged", 6, 0, 0, 1, true, false, {{0x0103, 5, false}, {0x0903, 1, true}}},
      {"nothing pending: fenced completion", 0, 0, 2, 2, true, false, {{0x1503, 0, true}}},
      {"only same-queue waits: fenced completion without signals", 0, 2, 0, 0, true, false, {{0x0103, 0, true}}},
      {"no output: the waits stay pending", 3, 0, 0, 0, false, false, {}},
  };
  for (const BarrierCase& c : cases) {
    SCOPED_TRACE(c.name);
    restartLog();
    const std::uint64_t first = queue.getWriteIndex();
    std::vector<EventPtr> waits;
    for (unsigned i = 0; i < c.foreignWaits; ++i) waits.push_back(doneEvent(nullptr));
    for (unsigned i = 0; i < c.ownWaits; ++i) waits.push_back(doneEvent(&queue));
    EventPtr output = c.output ? armedEvent() : EventPtr();
    Event* outputEvent = output.get();
    if (c.dispatch) {
      // The waits go into a barrier with no output and no fences, so they stay pending and the
      // dispatch collects them. Seven waits give a full barrier of five, one of two, then the
      // dispatch.
      queue.addBarrier(0, 0, waits, EventPtr(), 0, 0);
      queue.addKernelDispatch(emptyDispatch(), std::move(output));
    } else {
      queue.addBarrier(c.acquire, c.release, waits, std::move(output), 0, 0);
    }
    for (unsigned i = 0; i < waits.size(); ++i)
      EXPECT_EQ(waits[i] == nullptr, i < c.foreignWaits) << "foreign waits move into the queue, own ones stay";

    std::vector<QvsimLogEntry> packets = runAndRead();
    ASSERT_EQ(packets.size(), c.expected.size());
    // Each expected packet takes one AQL slot, so the write index advances by exactly the expected
    // count.
    EXPECT_EQ(queue.getWriteIndex() - first, c.expected.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(headerOf(packets[i]), c.expected[i].header);
      // Only barrier-AND packets have dependency slots; in a dispatch, dwords 2 to 11 hold grid
      // fields.
      if ((c.expected[i].header & 0xFF) == HSA_PACKET_TYPE_BARRIER_AND) {
        EXPECT_EQ(signalCount(packets[i]), c.expected[i].signals);
      }
      // Checked on every packet: only the packet marked completesOutput may carry the output's
      // signal, and every other packet must carry a null completion.
      EXPECT_EQ(qword(packets[i], 14), c.expected[i].completesOutput ? outputEvent->signal.handle : 0u);
    }
    if (outputEvent) {
      waitDone(*outputEvent);
      EXPECT_EQ(outputEvent->producer.load(), &queue);
    }
    // Waits stay pending only when nothing took them: no output barrier and no following dispatch,
    // as in the last case with its three waits.
    EXPECT_EQ(queue.getPendingSignalCount(), c.output || c.dispatch ? 0u : c.foreignWaits);
    // Drains any leftover waits into a barrier so the next case starts with none pending; running
    // it keeps the shared queue caught up before restartLog.
    queue.flushBarrier(0);
    runAndRead();
  }
}

TEST_F(ComputeQueuePackets, HeldEventsFollowTheirOutput) {
  std::vector<EventPtr> waits = {doneEvent(nullptr), doneEvent(nullptr)};
  Event* first = waits[0].get();
  EventPtr output = armedEvent();
  Event* out = output.get();
  queue.addBarrier(0, 0, waits, std::move(output), 0, 0);
  // The output is held first and each foreign input after it: one output plus two waits gives
  // three.
  ASSERT_EQ(queue.getHeldEvents().size(), 3u);
  EXPECT_EQ(queue.getHeldEvents()[0].get(), out);
  EXPECT_EQ(queue.getHeldEvents()[1].get(), first);
  runAndRead();
  waitDone(*out);
  // retire releases every event held for a packet whose output has completed, here all three.
  EXPECT_EQ(queue.retire(), 3u);
  EXPECT_TRUE(queue.getHeldEvents().empty());
}

struct DispatchCase {
  const char* name;
  std::uint32_t block[3];
  std::uint32_t grid[3];
  std::uint32_t dynamicShared;
  std::uint64_t staticGroup;
  std::uint32_t minimumGroup;
  std::uint32_t acquire, release;
  std::uint16_t header, setup;
  // Expected grid in work-items, block times grid: a {16, 16, 1} block by {4, 2, 1} blocks gives
  // {64, 32, 1}.
  std::uint32_t gridSize[3];
  std::uint32_t groupSegment;
};

// Each dispatch completes its event's signal, so it releases at system scope
// whatever its node asks for.
TEST_F(ComputeQueuePackets, DispatchFields) {
  const DispatchCase cases[] = {
      {"64 work-items in one block", {64, 1, 1}, {1, 1, 1}, 0, 0, 0, 0, 0, 0x1102, 1, {64, 1, 1}, 0},
      {"two dimensions", {16, 16, 1}, {4, 2, 1}, 0, 0, 0, 0, 0, 0x1102, 2, {64, 32, 1}, 0},
      {"three dimensions through the block", {8, 8, 2}, {1, 1, 1}, 0, 0, 0, 0, 0, 0x1102, 3, {8, 8, 2}, 0},
      {"three dimensions through the grid", {64, 1, 1}, {1, 1, 3}, 0, 0, 0, 0, 0, 0x1102, 3, {64, 1, 3}, 0},
      {"static plus dynamic shared memory", {32, 1, 1}, {2, 1, 1}, 2048, 1024, 512, 0, 0, 0x1102, 1, {64, 1, 1},
       3072},
      {"the kernel's minimum group segment wins", {32, 1, 1}, {1, 1, 1}, 0, 0, 4096, 0, 0, 0x1102, 1, {32, 1, 1},
       4096},
      {"acquire agent, release system", {1, 1, 1}, {1, 1, 1}, 0, 0, 0, 1, 2, 0x1302, 1, {1, 1, 1}, 0},
  };
  int kernarg = 0;
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    restartLog();
    // The first argument, 96, comes back as private_segment_size; static and minimum group sizes
    // come from the case.
    TestKernel custom(96, c.staticGroup, c.minimumGroup, emptyTwin, nullptr);
    KernelNodeInfo info;
    info.kernel = custom.get();
    // Only the address is compared; emptyTwin never reads it.
    info.kernelArgs = reinterpret_cast<std::uint64_t>(&kernarg);
    info.blockX = c.block[0], info.blockY = c.block[1], info.blockZ = c.block[2];
    info.gridX = c.grid[0], info.gridY = c.grid[1], info.gridZ = c.grid[2];
    info.dynamicSharedBytes = c.dynamicShared;
    info.acquireScope = c.acquire;
    info.releaseScope = c.release;
    EventPtr output = armedEvent();
    std::uint64_t completion = output->signal.handle;
    queue.addKernelDispatch(info, std::move(output));
    std::vector<QvsimLogEntry> packets = runAndRead();
    ASSERT_EQ(packets.size(), 1u);
    hsa_kernel_dispatch_packet_t packet;
    // Views the logged dwords as an HSA dispatch packet; memcpy avoids reading the uint32 array
    // through another type.
    std::memcpy(&packet, packets[0].dwords, sizeof packet);
    EXPECT_EQ(packet.header, c.header);
    // Setup holds the dimension count, the highest axis whose grid size exceeds 1. So {64, 1, 3}
    // counts as 3 although y is 1.
    EXPECT_EQ(packet.setup, c.setup);
    EXPECT_EQ(packet.workgroup_size_x, c.block[0]);
    EXPECT_EQ(packet.workgroup_size_y, c.block[1]);
    EXPECT_EQ(packet.workgroup_size_z, c.block[2]);
    EXPECT_EQ(packet.grid_size_x, c.gridSize[0]);
    EXPECT_EQ(packet.grid_size_y, c.gridSize[1]);
    EXPECT_EQ(packet.grid_size_z, c.gridSize[2]);
    EXPECT_EQ(packet.private_segment_size, 96u);
    // The larger of static plus dynamic shared bytes and the kernel's minimum: 1024 + 2048 = 3072
    // beats 512, while 0 loses to 4096.
    EXPECT_EQ(packet.group_segment_size, c.groupSegment);
    EXPECT_EQ(packet.kernel_object, custom.object());
    EXPECT_EQ(packet.kernarg_address, &kernarg);
    EXPECT_EQ(packet.completion_signal.handle, completion);
  }
}

// The host or another agent may wait for any signal a packet completes and
// then read what the queue's dispatches wrote: such a packet releases at
// system scope when a dispatch before it released below, and only then.
TEST_F(ComputeQueuePackets, PacketsCompletingASignalReleaseEarlierWritesAtSystemScope) {
  struct Case {
    const char* name;
    /// A dispatch without an event first, released at this scope (none: no
    /// dispatch before).
    std::optional<std::uint32_t> before;
    /// Then: a dispatch with an event (released at agent scope), or a
    /// barrier with an output event and `foreignWaits` signals.
    bool dispatch;
    unsigned foreignWaits;
    std::vector<std::uint16_t> headers;
  };
  const Case cases[] = {
      {"a completion with no dispatch before adds no release", std::nullopt, false, 0, {0x0103}},
      {"a dispatch with an event releases at system scope", std::nullopt, true, 0, {0x1302}},
      {"a fenced completion after an eventless agent-scope dispatch", 1u, false, 0, {0x0B02, 0x1103}},
      {"a merged completion after an agent-scope dispatch", 1u, false, 2, {0x0B02, 0x1103}},
      {"a completion after a system-scope dispatch adds no release", 2u, false, 0, {0x1302, 0x0103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartLog();
    // The eventless dispatch keeps its own scopes. Agent release gives 0x0B02 (0x200 | 0x800 |
    // 0x100 | 2); system release gives 0x1302.
    if (c.before) {
      KernelNodeInfo info = emptyDispatch();
      info.acquireScope = 1;
      info.releaseScope = *c.before;
      queue.addKernelDispatch(info, EventPtr());
    }
    EventPtr output = armedEvent();
    Event* outputEvent = output.get();
    if (c.dispatch) {
      KernelNodeInfo info = emptyDispatch();
      info.acquireScope = 1;
      info.releaseScope = 1;
      queue.addKernelDispatch(info, std::move(output));
    } else {
      std::vector<EventPtr> waits;
      for (unsigned i = 0; i < c.foreignWaits; ++i) waits.push_back(doneEvent(nullptr));
      // With no waits this is a fenced completion (0x0103 or 0x1103). With two waits it is one
      // merged packet carrying them and the output.
      queue.addBarrier(0, 0, waits, std::move(output), 0, 0);
    }
    std::vector<QvsimLogEntry> packets = runAndRead();
    ASSERT_EQ(packets.size(), c.headers.size());
    for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(headerOf(packets[i]), c.headers[i]) << "packet " << i;
    waitDone(*outputEvent);
  }
}

TEST_F(ComputeQueuePackets, DoorbellRungOncePerPublication) {
  const unsigned cycles[] = {3, 1, 4};
  std::vector<std::uint64_t> expected;
  for (unsigned packets : cycles) {
    for (unsigned i = 0; i < packets; ++i) queue.addKernelDispatch(emptyDispatch(), EventPtr());
    // Added packets stay unpublished, with the published index behind, until publish.
    EXPECT_NE(queue.getPublishedIndex(), queue.getWriteIndex()) << "packets wait for the publication";
    queue.publish();
    queue.publish();  // nothing new: no second doorbell
    // An AQL doorbell carries the index of the last packet written, the write index minus one.
    expected.push_back(queue.getWriteIndex() - 1);
    waitAqlRead(queue.getHsaQueue(), queue.getWriteIndex());
    // The packet processor logs a doorbell value when it next looks.
    while (loggedDoorbells(queue.getHsaQueue()->base_address).size() < expected.size()) sched_yield();
  }
  // Equality also shows that each cycle's second publish rang nothing, since an extra value would
  // lengthen the list.
  EXPECT_EQ(loggedDoorbells(queue.getHsaQueue()->base_address), expected);
}

struct FillArguments {
  std::uint32_t* out;
  std::uint32_t base;
};

void fillTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void*) {
  qvsimRunGrid(packet, kernarg,
               [](const void* arguments, void*) {
                 const auto* args = static_cast<const FillArguments*>(arguments);
                 const qvsim_work_item_t* item = qvsimCurrentWorkItem();
                 std::uint32_t x = item->global_id[0], y = item->global_id[1];
                 // Each work-item writes base + 1000·y + x at its row-major index in a
                 // grid_size[0]-wide grid. With base 7, item (5, 2) of the 128-wide grid writes
                 // 2012 at out[261].
                 args->out[y * item->grid_size[0] + x] = args->base + y * 1000 + x;
               },
               nullptr);
}

TEST_F(ComputeQueuePackets, DispatchRunsTheKernelTwin) {
  TestKernel fill(0, 0, 0, fillTwin, nullptr);
  std::vector<std::uint32_t> out(128 * 3, 0);
  FillArguments arguments{out.data(), 7};
  KernelNodeInfo info;
  info.kernel = fill.get();
  info.kernelArgs = reinterpret_cast<std::uint64_t>(&arguments);
  info.blockX = 32, info.blockY = 1, info.blockZ = 1;
  // The grid counts blocks: 4 blocks of 32 make 128 work-items across, by 3 rows, matching the 128
  // × 3 buffer.
  info.gridX = 4, info.gridY = 3, info.gridZ = 1;
  EventPtr output = armedEvent();
  Event* done = output.get();
  queue.addKernelDispatch(info, std::move(output));
  queue.publish();
  waitDone(*done);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 128; ++x) ASSERT_EQ(out[y * 128 + x], 7 + y * 1000 + x) << x << "," << y;
}

TEST_F(ComputeQueuePackets, TimedEventSwitchesProfilingOnOnce) {
  EventPtr first = armedEvent(true);
  Event* firstEvent = first.get();
  // A timed output switches the queue to profiling when it is added, before any publication.
  queue.addKernelDispatch(emptyDispatch(), std::move(first));
  EXPECT_TRUE(queue.isProfiling());
  EventPtr second = armedEvent(false);
  Event* secondEvent = second.get();
  queue.addKernelDispatch(emptyDispatch(), std::move(second));
  EXPECT_TRUE(secondEvent->isTimed()) << "a profiling queue times every event it completes";
  std::vector<QvsimLogEntry> packets = runAndRead();
  ASSERT_EQ(packets.size(), 2u) << "the two dispatches, no barrier to switch profiling on";
  waitDone(*secondEvent);
  waitDone(*firstEvent);
  // Only ordering and non-zero values are checked, since the ticks come from the simulated clock.
  CompletionTicks ticks = queue.readCompletionTicks(*firstEvent);
  EXPECT_LE(ticks.start, ticks.end);
  EXPECT_NE(ticks.end, 0u);
}

TEST_F(ComputeQueuePackets, FirstTimedEventBehindAWaitOnLaterWorkDoesNotBlock) {
  // An earlier barrier waits for an event that only work placed afterwards
  // completes: switching profiling on must not wait for that barrier, and
  // the timed packet still gets its times.
  struct Row {
    const char* name;
    bool dispatch;
  };
  for (const Row& row : {Row{"dispatch", true}, Row{"barrier", false}}) {
    SCOPED_TRACE(row.name);
    ComputeQueue consumer{targetFor("gfx90a")};
    EventPtr later = armedEvent();
    std::vector<EventPtr> waits = {later};
    // This barrier waits on `later`, which only the producer queue created below completes.
    consumer.addBarrier(0, 0, waits, EventPtr(), 0, 0);
    EventPtr timed = armedEvent(true);
    Event* timedEvent = timed.get();
    if (row.dispatch)
      consumer.addKernelDispatch(emptyDispatch(), std::move(timed));
    else
      consumer.addBarrier(0, 0, {}, std::move(timed), 0, 0);
    EXPECT_TRUE(consumer.isProfiling());
    consumer.publish();
    ComputeQueue producer{targetFor("gfx90a")};
    // The producer's barrier completes `later` only after the consumer has published. Had
    // switching profiling on waited for the consumer's barrier, the test would never get here.
    producer.addBarrier(0, 0, {}, EventPtr(later), 0, 0);
    producer.publish();
    waitDone(*timedEvent);
    CompletionTicks ticks = consumer.readCompletionTicks(*timedEvent);
    EXPECT_NE(ticks.start, 0u);
    EXPECT_LE(ticks.start, ticks.end);
  }
}

TEST_F(ComputeQueuePackets, FailedBarrierLeavesNoSignalOfItsWaitsPending) {
  // The caller drops the waits of a barrier that threw; their signals go
  // back to the pool and must not stay in the pending barrier.
  ComputeQueue other{targetFor("gfx90a")};
  std::vector<EventPtr> waits;
  for (int i = 0; i < 3; ++i) {
    EventPtr event = armedEvent();
    // Each wait is completed by a barrier on `other` that is published only at the end, so the
    // waits are still armed when the failing barrier collects them.
    other.addBarrier(0, 0, {}, EventPtr(event), 0, 0);
    waits.push_back(event);
  }
  // Extra references keep the events alive and awaitable, whatever the failing call did with
  // `waits`.
  std::vector<EventPtr> keep = waits;
  // The failure is injected into the profiling switch that the timed output, armedEvent(true),
  // asks for.
  qvsimInjectFailure("hsa_amd_profiling_set_profiler_enabled", 1, HSA_STATUS_ERROR);
  EXPECT_THROW(queue.addBarrier(0, 0, waits, armedEvent(true), 0, 0), veldo::ErrorCodeException<cudaError>);
  qvsimClearFailures();
  // Neither the signal count nor the recorded inputs may keep any of the three waits.
  EXPECT_EQ(queue.getPendingSignalCount(), 0u);
  EXPECT_TRUE(queue.getPendingInputs().empty());
  other.publish();
  for (const EventPtr& event : keep) waitDone(*event);
}

} // namespace
} // namespace quorvane::Graph::test
