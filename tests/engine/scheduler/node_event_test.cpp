// Pooled nodes and events: arming, recycling, payloads, release of chains.
#include <gtest/gtest.h>

#include <qvsim/control.h>

#include "engine/event.h"
#include "engine/event_times.h"
#include "engine/node.h"
#include "engine/ordered_node_release.h"
#include "engine_test_support.h"

namespace quorvane::Graph {
namespace {

class NodeEventTest : public ::testing::Test {
protected:
  // Each test takes its events and nodes from these two pools of sixteen, and compares raw
  // pointers to show that a returned object is the next one handed out.
  EventPool events{16};
  NodePool nodes{16};
};

TEST_F(NodeEventTest, RecycledEventKeepsItsSignalAndIsResetOnlyByArming) {
  // Counting live signals around the first get shows that taking an event creates one signal, and
  // that taking it again from the pool creates none.
  long signalsBefore = qvsimLiveCount(QVSIM_COUNT_SIGNALS);
  EventPtr event = events.get();
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), signalsBefore + 1);
  EXPECT_EQ(event->getValue(), 0);
  hsa_signal_t signal = event->signal;

  event->arm();
  EXPECT_EQ(event->getValue(), 1);
  EXPECT_FALSE(event->isDone());
  event->flags = Event::timingFlag;
  event->start = 5;
  event->end = 9;
  Event* raw = event.get();
  // Dropping the last pointer returns the event to its pool; the next get hands back the same
  // object with its old value and times.
  event.reset();

  EventPtr again = events.get();
  ASSERT_EQ(again.get(), raw);
  EXPECT_EQ(again->signal.handle, signal.handle);
  EXPECT_EQ(again->getValue(), 1) << "a recycled event is not reset until armed";
  EXPECT_EQ(again->end.load(), 9u);
  // Arming is the only reset: it sets the value back to 1 and clears flags, start, end and
  // producer, as the checks below show.
  again->arm();
  EXPECT_EQ(again->flags.load(), 0);
  EXPECT_EQ(again->start.load(), 0u);
  EXPECT_EQ(again->end.load(), 0u);
  EXPECT_EQ(again->producer.load(), nullptr);
  again->completeOnHost();
  EXPECT_TRUE(again->isDone());
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), signalsBefore + 1) << "reuse creates no signal";
}

/// A failure belongs to the work that failed: an event that comes back from
/// its pool, done, reads as succeeded to whoever takes it without arming it.
TEST_F(NodeEventTest, FailedEventComesBackFromItsPoolWithoutItsFailure) {
  EventPtr event = events.get();
  event->arm();
  ASSERT_TRUE(event->completeFailed(cudaErrorUnknown, "work of another user failed"));
  Event* raw = event.get();
  event.reset();

  // The object comes back still done but without a failure, through both failure() and
  // getFailure(), so a new user does not inherit the last user's error.
  EventPtr again = events.get();
  ASSERT_EQ(again.get(), raw);
  ASSERT_TRUE(again->isDone());
  EXPECT_EQ(again->failure(), nullptr) << "the last user's failure came back with the event";
  EXPECT_EQ(again->getFailure(), nullptr);
}

TEST_F(NodeEventTest, ReleasedNodeLetsGoOfPayloadDependenciesAndEventAtOnce) {
  EventPtr event = events.get();
  EventPtr waited = events.get();
  NodePtr dependency = nodes.get();
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  {
    NodePtr node = nodes.get();
    HostNodeInfo& info = node->makeHost();
    info.function = [captured = std::move(captured)](const HostFnArgs&) {};
    node->event = event;
    node->dependencies.push_back({dependency, waited});
    // A count of 2 is the test's own pointer plus the node's.
    EXPECT_EQ(event->refCount.load(), 2u);
    EXPECT_EQ(dependency->refCount.load(), 2u);
  }
  // Once the node's last pointer goes, it drops its event, the dependency node and the waited
  // event together, so each count falls back to the test's own 1. The shared_ptr captured by the
  // host function is freed as well.
  EXPECT_EQ(event->refCount.load(), 1u);
  EXPECT_EQ(waited->refCount.load(), 1u);
  EXPECT_EQ(dependency->refCount.load(), 1u);
  EXPECT_TRUE(watch.expired()) << "the host function's captures go with the node";

  NodePtr reused = nodes.get();
  EXPECT_EQ(reused->getKind(), NodeKind::none);
  EXPECT_TRUE(reused->dependencies.empty());
  EXPECT_GE(reused->dependencies.capacity(), 2u);
}

TEST_F(NodeEventTest, ReleasingLongUnplacedGraphsDoesNotRecursePerLink) {
  struct Case {
    const char* name;
    int length;
    int parents;  // each node depends on this many of the nodes before it
  } cases[] = {
      {"chain", 200000, 1},
      {"lattice: nodes shared by two dependents", 100000, 2},
      {"wide lattice: releases list more nodes than one batch", 20000, 20},
  };
  for (const Case& c : cases) {
    std::vector<NodePtr> recent;
    // Only the last `parents` nodes stay in `recent`, so older nodes are held only by their
    // dependents. For the chain, node i is held only by node i+1, and clearing `recent` starts a
    // 200000-link release that must not nest one call per link.
    for (int i = 0; i < c.length; ++i) {
      NodePtr node = nodes.get();
      node->makeHost();
      for (const NodePtr& parent : recent)
        node->dependencies.push_back({parent, nullptr});
      recent.push_back(std::move(node));
      if (static_cast<int>(recent.size()) > c.parents) recent.erase(recent.begin());
    }
    // Every node is still reachable from the nodes in `recent`, so none has gone back to the pool
    // yet.
    EXPECT_EQ(nodes.outstanding(), static_cast<std::uint64_t>(c.length)) << c.name;
    recent.clear();
    EXPECT_EQ(nodes.outstanding(), 0u) << c.name;
  }
}

// Nodes added after their dependencies and released last added first: each
// goes back to its pool once, and a node still held elsewhere keeps its own
// dependencies until that holder lets go.
TEST_F(NodeEventTest, OrderedReleaseReturnsEachNodeOnceItsLastHolderGoes) {
  constexpr int count = 1000;
  constexpr int kept = 600;
  NodePtr keptNode;
  {
    OrderedNodeRelease release;
    std::vector<NodePtr> recent;
    for (int i = 0; i < count; ++i) {
      NodePtr node = nodes.get();
      node->makeHost();
      for (const NodePtr& parent : recent)
        node->dependencies.push_back({parent, nullptr});
      release.add(node.get());
      // The extra pointer keeps node 600 alive past releaseAll, along with its parents 599 and
      // 598.
      if (i == kept) keptNode = node;
      recent.push_back(std::move(node));
      if (recent.size() > 2) recent.erase(recent.begin());
    }
    recent.clear();
    EXPECT_EQ(nodes.outstanding(), static_cast<std::uint64_t>(count));
    release.releaseAll();
    // Nodes 601 to 999 go back. Node 600 still holds 599 and 598, which hold every node below
    // them, so 600 + 1 = 601 nodes stay out.
    EXPECT_EQ(nodes.outstanding(), static_cast<std::uint64_t>(kept + 1)) << "the kept node and all below it";
    EXPECT_EQ(keptNode->refCount.load(), 1u);
    EXPECT_EQ(keptNode->dependencies.size(), 2u);
  }
  // The last holder goes, and node 600 and the 600 nodes below it return together.
  keptNode.reset();
  EXPECT_EQ(nodes.outstanding(), 0u);
}

TEST_F(NodeEventTest, PayloadSettersStartFromAClearNode) {
  NodePtr node = nodes.get();
  node->event = events.get();
  node->submitted = 1;
  node->chainDepth = 3;
  node->addEventDependencies(std::vector<EventPtr>{events.get(), nullptr, events.get()});
  EXPECT_EQ(node->dependencies.size(), 2u) << "null events are skipped";

  // Switching the payload clears the event, submitted, chainDepth and dependencies, returning all
  // three events to their pool. A copy starts with height and depth of 1.
  CopyNodeInfo& copy = node->makeDmaCopy();
  EXPECT_EQ(node->getKind(), NodeKind::copy);
  EXPECT_EQ(copy.height, 1u);
  EXPECT_EQ(copy.depth, 1u);
  EXPECT_EQ(node->event, nullptr);
  EXPECT_EQ(node->submitted, 0);
  EXPECT_EQ(node->chainDepth, 0u);
  EXPECT_TRUE(node->dependencies.empty());
  EXPECT_EQ(events.outstanding(), 0u);

  node->makeDmaFill();
  EXPECT_EQ(node->getKind(), NodeKind::fill);
  // Each make call returns the payload to fill in and switches the node's kind.
  node->makeBarrier().acquireScope = 2;
  EXPECT_EQ(node->getKind(), NodeKind::barrier);
  node->makeKernel();
  EXPECT_EQ(node->getKind(), NodeKind::kernel);
  node->makeHost();
  EXPECT_EQ(node->getKind(), NodeKind::host);
}

TEST(EventTimesTest, TicksBecomeNanosecondsWithoutOverflow) {
  struct Case {
    const char* name;
    std::uint64_t ticks, frequency, expected;
  } cases[] = {
      {"one second at 100 MHz", 100000000, 100000000, 1000000000},
      {"truncates", 1, 3, 333333333},
      {"large tick count", 0xFFFFFFFFFFFFull, 1000000000, 0xFFFFFFFFFFFFull},
      {"product beyond 64 bits", 1ull << 60, 1ull << 30, (1ull << 30) * 1000000000ull},
  };
  // The result is ticks × 10⁹ / frequency, truncated. For example, 1 tick at 3 Hz gives 333333333.
  // In the last row, 2⁶⁰ × 10⁹ exceeds 64 bits, yet the result of 2³⁰ × 10⁹ fits and must come out
  // exactly.
  for (const Case& c : cases)
    EXPECT_EQ(ticksToNanoseconds(c.ticks, c.frequency), c.expected) << c.name;
}

TEST(EventTimesTest, HostTimedEventReportsItsOwnFields) {
  EventPool events{4};
  EventPtr event = events.get();
  event->arm();
  event->flags = Event::timingFlag;
  // With timingFlag set, the host stamps start and end itself. getEventTimes then reports those
  // fields, and completeOnHost leaves the value at 0.
  stampStart(*event);
  stampEnd(*event);
  event->completeOnHost();
  EventTimes times = getEventTimes(*event);
  EXPECT_GT(times.startNs, 0u);
  EXPECT_LE(times.startNs, times.endNs);
  EXPECT_EQ(times.value, 0);
}

} // namespace
} // namespace quorvane::Graph
