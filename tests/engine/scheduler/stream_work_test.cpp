// Stream work items: builders, moves, release of what they hold.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/stream_work.h"
#include "engine_test_support.h"

namespace quorvane {
namespace {

class StreamWorkTest : public test::SchedulerFixture {
protected:
  // startEngine(2) runs before every test, and each builder below takes the fixture's scheduler by
  // reference.
  void SetUp() override { startEngine(2); }
  /// Submits the listed nodes and waits for the exit node's event.
  void run(StreamWork& work) {
    // The event is read before submission, so the wait below does not reach through work.exit once
    // the nodes have been handed to the scheduler.
    Graph::EventPtr done = work.exit->event;
    // Only the first nodeCount entries of nodes are live, so the list handed to submitSpan stops
    // there.
    std::vector<Graph::NodePtr> listed(work.nodes.begin(), work.nodes.begin() + work.nodeCount);
    scheduler->submitSpan(listed);
    done->wait();
  }
};

// Both builders must give the same shape: a single host node with no device that is both entry and
// exit, an exit event armed at value 1, and no pinning wait. Running both raises calls to exactly
// 1, because only the hostNode work has a function.
TEST_F(StreamWorkTest, BuildersMakeOneListedNodeThatIsEntryAndExit) {
  int calls = 0;
  StreamWork works[] = {StreamWork::empty(*scheduler, "empty"),
                        StreamWork::hostNode(*scheduler, [&] { ++calls; }, "host")};
  for (StreamWork& work : works) {
    ASSERT_EQ(work.nodeCount, 1u);
    EXPECT_EQ(work.entry, work.exit.get());
    EXPECT_EQ(work.nodes[0].get(), work.entry);
    EXPECT_EQ(work.entry->getKind(), Graph::NodeKind::host);
    EXPECT_EQ(work.entry->device, nullptr);
    ASSERT_TRUE(work.exit->event);
    EXPECT_EQ(work.exit->event->getValue(), 1) << "armed";
    EXPECT_EQ(work.waitForPinning, 0);
    run(work);
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(StreamWorkTest, HostToHostCopyWalksRowsAndSlices) {
  struct Case {
    const char* name;
    std::uint64_t width, height, depth;
  } cases[] = {
      {"one row", 16, 1, 1}, {"rows", 5, 3, 1}, {"slices", 4, 2, 3}, {"no rows", 8, 0, 2}, {"no slices", 8, 2, 0},
  };
  // A zero height or depth copies nothing, so expected keeps its 0xEE fill and the destination
  // must keep it too.
  for (const Case& c : cases) {
    // Source rows of 8 bytes in slices of 32; destination rows of 16 in 64.
    std::vector<unsigned char> source(256), destination(256, 0xEE), expected(256, 0xEE);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i);
    for (std::uint64_t z = 0; z < c.depth; ++z)
      for (std::uint64_t y = 0; y < c.height; ++y)
        std::memcpy(&expected[z * 64 + y * 16], &source[z * 32 + y * 8], c.width);
    // After the extent come the destination row pitch, source row pitch, destination slice pitch
    // and source slice pitch, matching the reference loop. For "slices", row 1 of slice 2 goes
    // from 2*32 + 8 = 72 to 2*64 + 16 = 144.
    StreamWork work = StreamWork::memcpyH2H(*scheduler, destination.data(), source.data(), c.width, c.height,
                                            c.depth, 16, 8, 64, 32);
    run(work);
    EXPECT_EQ(destination, expected) << c.name;
  }
}

TEST_F(StreamWorkTest, MovingTransfersReferencesAndTheTicketCounter) {
  std::uint32_t counter = 0;
  StreamWork source = StreamWork::empty(*scheduler);
  // The ticket points at counter, and the test later checks that the counter is raised exactly
  // once across the two moves.
  source.ticket = ArgumentTicket(nullptr, &counter, 0, nullptr);
  source.waitEvent = scheduler->getArmedEvent();
  source.keepAlive = std::make_shared<int>(1);
  Graph::Node* node = source.entry;

  StreamWork target = StreamWork::hostNode(*scheduler, [] {});
  // Move assignment drops target's own node in favour of source's, and leaves source with no
  // nodes, exit, wait event or ticket.
  target = std::move(source);
  EXPECT_EQ(target.entry, node);
  EXPECT_EQ(target.exit.get(), node);
  EXPECT_EQ(target.nodeCount, 1u);
  EXPECT_EQ(target.ticket.getCounter(), &counter);
  EXPECT_TRUE(target.waitEvent);
  EXPECT_TRUE(target.keepAlive);
  EXPECT_FALSE(source.ticket) << "enqueueing the source must not touch the counter";
  EXPECT_EQ(source.nodeCount, 0u);
  EXPECT_FALSE(source.exit);
  EXPECT_FALSE(source.waitEvent);

  StreamWork constructed(std::move(target));
  EXPECT_EQ(constructed.ticket.getCounter(), &counter);
  EXPECT_FALSE(target.ticket);
  EXPECT_EQ(constructed.nodes[0].get(), node);
  constructed.ticket.countIn();
  EXPECT_EQ(counter, 1u) << "counted in once, by the last owner";
}

TEST_F(StreamWorkTest, DestroyingUnenqueuedWorkReturnsNodesAndEvents) {
  // These counts are taken before the scope. They must be back after it, so the node from hostNode
  // and the armed wait event are both returned when work is destroyed without being enqueued.
  std::uint64_t nodesOut = scheduler->nodePool.outstanding();
  std::uint64_t eventsOut = scheduler->eventPool.outstanding();
  {
    StreamWork work = StreamWork::hostNode(*scheduler, [] {});
    work.waitEvent = scheduler->getArmedEvent();
    // A default StreamWork that is then moved from still reports isEmpty and must not change
    // either pool's count.
    StreamWork empty;
    StreamWork moved(std::move(empty));
    EXPECT_TRUE(moved.isEmpty());
  }
  EXPECT_EQ(scheduler->nodePool.outstanding(), nodesOut);
  EXPECT_EQ(scheduler->eventPool.outstanding(), eventsOut);
}

} // namespace
} // namespace quorvane
