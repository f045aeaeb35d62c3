// Failed work: its error reaches whoever waits for it and the work behind
// it, which does not run; long explicit chains; shutdown with work left.
#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "engine_test_support.h"

namespace quorvane::Graph {
namespace {

struct ThrownError;

class FailurePropagationTest : public test::SchedulerFixture {
protected:
  /// Starts the engine with `hostQueueCount` host queues; intake throws
  /// `error` when it meets the node `poison` names.
  void startPoisoningIntake(unsigned hostQueueCount, const ThrownError& error, std::atomic<const Node*>& poison);
  /// A host node, with an armed event, whose function counts its runs.
  NodePtr countingHostNode(std::atomic<int>& ran) {
    NodePtr node = scheduler->getNode();
    node->makeHost().function = [&ran](const HostFnArgs&) { ++ran; };
    node->event = scheduler->getArmedEvent();
    return node;
  }
};

/// A node that fails, and what its waiters must see.
struct FailingNode {
  const char* name;
  std::function<void(Node&)> build;
  cudaError code;
  const char* message;
};

/// How the dependent names the failing node.
enum class Link { event, eventOnOtherQueue, node };

const FailingNode failingNodes[] = {
    {"placement without a compute queue", [](Node& node) { node.makeKernel(); }, cudaErrorUnknown,
     "The node's device has no compute queue."},
    {"host function throwing a standard exception",
     [](Node& node) { node.makeHost().function = [](const HostFnArgs&) { throw std::runtime_error("host work failed"); }; },
     cudaErrorUnknown, "host work failed"},
    {"host function throwing a runtime error",
     [](Node& node) {
       node.makeHost().function = [](const HostFnArgs&) {
         throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "bad host value");
       };
     },
     cudaErrorInvalidValue, "bad host value"},
};

void expectFailure(const Event& event, const FailingNode& failing, const std::string& where) {
  try {
    event.waitForSuccess();
    ADD_FAILURE() << where << ": completed as if it succeeded";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, failing.code) << where;
    EXPECT_STREQ(error.message(), failing.message) << where;
  }
}

TEST_F(FailurePropagationTest, FailureReachesWaitersAndDependentsDoNotRun) {
  for (Link link : {Link::event, Link::eventOnOtherQueue, Link::node}) {
    for (const FailingNode& failing : failingNodes) {
      std::string where = std::string(failing.name) + ", link " + std::to_string(int(link));
      startEngine(link == Link::eventOnOtherQueue ? 2 : 1);
      {  // Events go back to the scheduler's pool before it does.
      NodePtr node = scheduler->getNode();
      failing.build(*node);
      EventPtr failedEvent;
      std::atomic<int> ran{0};
      NodePtr dependent = scheduler->getNode();
      dependent->makeHost().function = [&](const HostFnArgs&) { ++ran; };
      dependent->event = scheduler->getArmedEvent();
      EventPtr dependentEvent = dependent->event;
      // A second generation behind the dependent fails the same way.
      EventPtr grandchild = scheduler->getArmedEvent();
      std::vector<EventPtr> afterDependent{dependentEvent};
      if (link == Link::eventOnOtherQueue) {
        dependent->queue = hostQueues[1].get();
        if (node->getKind() == NodeKind::host) node->queue = hostQueues[0].get();
      }
      if (link == Link::node) {
        dependent->dependencies.push_back({std::move(node), nullptr});
        scheduler->submit(std::move(dependent));
      } else {
        failedEvent = scheduler->getArmedEvent();
        node->event = failedEvent;
        scheduler->submit(std::move(node));
        dependent->addEventDependencies(std::span<const EventPtr>(&failedEvent, 1));
        scheduler->submit(std::move(dependent));
      }
      scheduler->addHostNode({afterDependent, grandchild}, [&](const HostFnArgs&) { ++ran; });
      if (failedEvent) expectFailure(*failedEvent, failing, where + ": failed node");
      expectFailure(*dependentEvent, failing, where + ": dependent");
      expectFailure(*grandchild, failing, where + ": dependent's dependent");
      EXPECT_EQ(ran.load(), 0) << where;
      }
      stopEngine();
    }
  }
  EXPECT_NE(test::readErrorLog().find("host work failed"), std::string::npos);
}

/// How a chain of host nodes is handed to the scheduler.
enum class ChainShape {
  /// Each node waits for the event of the one before, as on a stream; only
  /// the last event is kept, so the scheduler may drop the others.
  eventLinks,
  /// Each node names the one before as a node dependency; only the last is
  /// submitted.
  nodeLinks,
  /// Every node is submitted and names the one before as a node dependency.
  submittedNodeLinks,
};

/// Consecutive host nodes of a chain need no event between them: their queue
/// runs them in order. A failure in the chain must still fail every later
/// node, which does not run, except a clean-up, which runs and fails too.
TEST_F(FailurePropagationTest, FailedHostNodeFailsEveryLaterNodeOfItsChain) {
  struct Case {
    const char* name;
    ChainShape shape;
    /// Index of the node that throws; -1 for none.
    int failing;
    /// Index of a clean-up node; -1 for none.
    int cleanup;
    /// Nodes without a function (bit i for node i): they have no job of
    /// their own, yet the failure must pass them.
    unsigned empty = 0;
  };
  const Case cases[] = {
      {"event links, failure in the middle", ChainShape::eventLinks, 3, -1},
      {"event links, failure first, clean-up later", ChainShape::eventLinks, 0, 5},
      {"event links, no failure", ChainShape::eventLinks, -1, -1},
      {"node links, failure in the middle", ChainShape::nodeLinks, 3, -1},
      {"node links, failure first, clean-up later", ChainShape::nodeLinks, 0, 5},
      {"submitted node links, failure in the middle", ChainShape::submittedNodeLinks, 3, -1},
      {"submitted node links, failure first, clean-up later", ChainShape::submittedNodeLinks, 0, 5},
      {"event links, empty nodes after the failure", ChainShape::eventLinks, 3, -1, 0x3f0},
      {"event links, empty nodes before and after a clean-up", ChainShape::eventLinks, 1, 6, 0x7b4},
      {"event links, empty nodes, no failure", ChainShape::eventLinks, -1, -1, 0x7fe},
      {"node links, empty nodes after the failure", ChainShape::nodeLinks, 3, -1, 0x3f0},
      {"submitted node links, empty nodes around a clean-up", ChainShape::submittedNodeLinks, 2, 7, 0x37a},
  };
  constexpr int length = 12;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    startEngine(4);
    {
      std::vector<int> ran;  // written by one host queue, read after the last wait
      std::vector<NodePtr> nodes;
      for (int i = 0; i < length; ++i) {
        NodePtr node = scheduler->getNode();
        HostNodeInfo& info = node->makeHost();
        if (i == row.failing)
          info.function = [](const HostFnArgs&) { throw std::runtime_error("chain link failed"); };
        else if (!(row.empty >> i & 1))
          info.function = [&ran, i](const HostFnArgs&) { ran.push_back(i); };
        info.runsAfterFailure = i == row.cleanup;
        if (row.shape == ChainShape::eventLinks) {
          node->event = scheduler->getArmedEvent();
          if (i > 0) node->addEventDependencies(std::span<const EventPtr>(&nodes.back()->event, 1));
        } else if (i > 0) {
          node->dependencies.push_back({nodes.back(), nullptr});
        }
        nodes.push_back(std::move(node));
      }
      EventPtr last = scheduler->getArmedEvent();
      nodes.back()->event = last;
      if (row.shape == ChainShape::nodeLinks) {
        scheduler->submit(std::move(nodes.back()));
        nodes.clear();
      } else {
        scheduler->submitSpan(nodes);
        nodes.clear();
      }
      last->wait();
      std::vector<int> expected;
      for (int i = 0; i < length; ++i)
        if ((row.failing < 0 || i < row.failing || i == row.cleanup) && !(row.empty >> i & 1)) expected.push_back(i);
      EXPECT_EQ(ran, expected);
      if (row.failing < 0)
        EXPECT_EQ(last->failure(), nullptr);
      else if (last->failure())
        EXPECT_STREQ(last->failure()->message(), "chain link failed");
      else
        ADD_FAILURE() << "the chain's last node completed as if it succeeded";
    }
    stopEngine();
  }
}

TEST_F(FailurePropagationTest, SucceededEventHasNoFailureAndFailureGoesWithRearming) {
  startEngine(1);
  EventPtr event = scheduler->getArmedEvent();
  EXPECT_TRUE(event->completeFailed(cudaErrorInvalidValue, "first"));
  EXPECT_FALSE(event->completeFailed(cudaErrorUnknown, "second")) << "a failed completion happens once";
  ASSERT_NE(event->failure(), nullptr);
  EXPECT_STREQ(event->failure()->message(), "first");
  event->arm();
  EXPECT_EQ(event->failure(), nullptr);
  scheduler->addEmptyNode({{}, event});
  event->waitForSuccess();
  EXPECT_EQ(event->failure(), nullptr);
}

TEST_F(FailurePropagationTest, HundredThousandNodeExplicitChainIsPlacedWithoutDeepRecursion) {
  // Each barrier names the one before it as a node dependency; only the last
  // is submitted, so placing it places the whole chain first.
  startEngine(1);
  constexpr int length = 100000;
  NodePtr previous;
  for (int i = 0; i < length; ++i) {
    NodePtr node = scheduler->getNode();
    node->makeBarrier();
    if (previous) node->dependencies.push_back({std::move(previous), nullptr});
    previous = std::move(node);
  }
  EventPtr done = scheduler->getArmedEvent();
  previous->event = done;
  scheduler->submit(std::move(previous));
  done->waitForSuccess();
  EXPECT_EQ(scheduler->getStatistics().failures, 0u);
}

TEST_F(FailurePropagationTest, ShutdownFailsWorkNeverPlaced) {
  startEngine(1);
  EventPtr never = scheduler->getArmedEvent();  // nobody produces it
  EventPtr waiting = scheduler->getArmedEvent();
  std::vector<EventPtr> waits{never};
  scheduler->addHostNode({waits, waiting}, nullptr);
  scheduler->shutdown();
  ASSERT_TRUE(waiting->isDone()) << "a waiter of unplaced work must not hang";
  ASSERT_NE(waiting->failure(), nullptr);
  EXPECT_EQ(waiting->failure()->code, cudaErrorCudartUnloading);
  never->completeOnHost();
}

/// What a waiter of each listed event must see: done, failed with `code`
/// and `message` (null: any text).
void expectFailedEvents(const std::vector<EventPtr>& events, cudaError code, const char* message) {
  test::eventually([&] { return std::all_of(events.begin(), events.end(), [](auto& e) { return e->isDone(); }); });
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const EventPtr& event = events[i];
    if (!event->isDone()) {
      ADD_FAILURE() << "the event never completed";
      event->completeOnHost();  // lets the host jobs waiting for it end
      continue;
    }
    if (!event->failure()) {
      ADD_FAILURE() << "completed as if it succeeded";
      continue;
    }
    EXPECT_EQ(event->failure()->code, code);
    if (message) {
      EXPECT_STREQ(event->failure()->message(), message);
    }
  }
}

/// What the scheduler's thread may meet, and the failure its waiters see:
/// done, failed with `code` and `message` (null: any text).
struct ThrownError {
  const char* name;
  std::function<void()> raise;
  cudaError code;
  const char* message;
};

const ThrownError thrownErrors[] = {
    {"runtime error keeps its code",
     [] { throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "the thread refused the node"); },
     cudaErrorInvalidValue, "the thread refused the node"},
    {"other exception", [] { throw std::runtime_error("the thread failed"); }, cudaErrorUnknown, "the thread failed"},
    {"out of memory", [] { throw std::bad_alloc(); }, cudaErrorMemoryAllocation, nullptr},
};

void FailurePropagationTest::startPoisoningIntake(unsigned hostQueueCount, const ThrownError& error,
                                                  std::atomic<const Node*>& poison) {
  startEngine(hostQueueCount, {}, nullptr, [&error, &poison](const Node& node) {
    if (&node == poison.load()) error.raise();
  });
}

/// A cycle that fails partway (here at intake) fails the nodes it had not
/// taken, the unsubmitted nodes they hold and the work behind them, with the
/// error thrown; the nodes it had taken are placed and run as usual.
TEST_F(FailurePropagationTest, CycleFailingPartwayFailsTheNodesItHadNotTaken) {
  constexpr int count = 5;
  constexpr int poisoned = 2;
  for (const ThrownError& row : thrownErrors) {
    SCOPED_TRACE(row.name);
    std::atomic<const Node*> poison{nullptr};
    startPoisoningIntake(2, row, poison);
    {
      std::atomic<int> ran{0};
      std::vector<NodePtr> nodes;
      std::vector<EventPtr> events;
      for (int i = 0; i < count; ++i) {
        NodePtr node = countingHostNode(ran);
        events.push_back(node->event);
        nodes.push_back(std::move(node));
      }
      // The last node holds an unsubmitted node that nothing else names.
      NodePtr held = countingHostNode(ran);
      std::vector<EventPtr> failed(events.begin() + poisoned, events.end());
      failed.push_back(held->event);
      nodes.back()->dependencies.push_back({std::move(held), nullptr});
      poison = nodes[poisoned].get();
      scheduler->submitSpan(nodes);
      nodes.clear();
      // Work submitted later that waits for a failed node fails with it.
      EventPtr behind = scheduler->getArmedEvent();
      scheduler->addHostNode({std::span<const EventPtr>(&failed.front(), 1), behind},
                             [&](const HostFnArgs&) { ++ran; });
      failed.push_back(behind);
      for (int i = 0; i < poisoned; ++i)
        EXPECT_NO_THROW(events[i]->waitForSuccess()) << "node " << i << " was taken before the failure";
      expectFailedEvents(failed, row.code, row.message);
      EXPECT_EQ(ran.load(), poisoned) << "work behind the failure ran";
    }
    stopEngine();
  }
}

/// Placing a node that fails partway fails the node, the unplaced nodes it
/// holds (the one it was descending into among them, also when pushing that
/// one's frame failed) and the work behind them, with the error thrown. What
/// was placed before the failure runs.
TEST_F(FailurePropagationTest, PlacementFailingPartwayFailsTheNodesItHolds) {
  struct Case {
    const char* name;
    /// The step at which placing the middle node throws.
    DispatchStep step;
    /// The innermost node was placed before the failure.
    bool innermostPlaced;
  };
  const Case cases[] = {
      {"while pushing the held node's frame", DispatchStep::descend, false},
      {"while resolving the held node", DispatchStep::resolve, false},
      {"while placing the held node", DispatchStep::place, true},
  };
  for (const Case& row : cases) {
    for (const ThrownError& error : thrownErrors) {
      SCOPED_TRACE(std::string(row.name) + ", " + error.name);
      std::atomic<const Node*> poison{nullptr};
      startEngine(2, {}, nullptr, nullptr, [&](const Node& node, DispatchStep step) {
        if (&node == poison.load() && step == row.step) error.raise();
      });
      {
        std::atomic<int> ran{0};
        auto hostNode = [&] { return countingHostNode(ran); };
        // outer holds middle, which holds innermost; only outer is
        // submitted. Work on other streams waits for the held nodes' events.
        NodePtr innermost = hostNode();
        NodePtr middle = hostNode();
        NodePtr outer = hostNode();
        const EventPtr innermostEvent = innermost->event;
        const EventPtr middleEvent = middle->event;
        const EventPtr outerEvent = outer->event;
        poison = middle.get();
        middle->dependencies.push_back({std::move(innermost), nullptr});
        outer->dependencies.push_back({std::move(middle), nullptr});
        scheduler->submit(std::move(outer));
        EventPtr afterInnermost = scheduler->getArmedEvent();
        EventPtr afterMiddle = scheduler->getArmedEvent();
        scheduler->addHostNode({std::span<const EventPtr>(&innermostEvent, 1), afterInnermost},
                               [&](const HostFnArgs&) { ++ran; });
        scheduler->addHostNode({std::span<const EventPtr>(&middleEvent, 1), afterMiddle},
                               [&](const HostFnArgs&) { ++ran; });

        std::vector<EventPtr> failed{middleEvent, outerEvent, afterMiddle};
        if (row.innermostPlaced) {
          test::eventually([&] { return innermostEvent->isDone() && afterInnermost->isDone(); });
          for (const EventPtr& event : {innermostEvent, afterInnermost}) {
            ASSERT_TRUE(event->isDone()) << "work placed before the failure never completed";
            EXPECT_EQ(event->failure(), nullptr) << "work placed before the failure failed";
          }
        } else {
          failed.push_back(innermostEvent);
          failed.push_back(afterInnermost);
        }
        expectFailedEvents(failed, error.code, error.message);
        EXPECT_EQ(ran.load(), row.innermostPlaced ? 2 : 0) << "work behind the failure ran";
      }
      stopEngine();
    }
  }
}

/// A cycle that a submitter runs itself (one node onto an empty list, as a
/// stream's launch onto an idle stream) fails the same way when intake
/// throws: the node's waiters get the error, the submission returns, and
/// later work, placed by another submitter or by the thread, runs.
TEST_F(FailurePropagationTest, SubmittersCycleFailingFailsItsNodeAndLaterWorkRuns) {
  for (const ThrownError& row : thrownErrors) {
    SCOPED_TRACE(row.name);
    std::atomic<const Node*> poison{nullptr};
    startPoisoningIntake(1, row, poison);
    {
      std::atomic<int> ran{0};
      auto hostNode = [&] { return countingHostNode(ran); };
      auto placeHere = [&](NodePtr node) {
        std::vector<NodePtr> nodes;
        nodes.push_back(std::move(node));
        const Scheduler::Handover handover = scheduler->submitSpanDeferred(nodes);
        EXPECT_TRUE(handover.placeable);
        scheduler->placeOrWake(handover);
      };
      NodePtr poisoned = hostNode();
      const EventPtr failed = poisoned->event;
      poison = poisoned.get();
      placeHere(std::move(poisoned));
      expectFailedEvents({failed}, row.code, row.message);
      // The pool hands the failed node's memory out again.
      poison = nullptr;
      NodePtr second = hostNode();
      NodePtr third = hostNode();
      const std::vector<EventPtr> later{second->event, third->event};
      placeHere(std::move(second));
      scheduler->submit(std::move(third));
      for (const EventPtr& event : later)
        EXPECT_NO_THROW(event->waitForSuccess());
      EXPECT_EQ(ran.load(), 2) << "the failed node ran, or later work did not";
    }
    stopEngine();
  }
}

/// Once the thread has stopped nothing places new work: it fails at once
/// (code 4), with the unsubmitted nodes it holds, instead of waiting forever.
TEST_F(FailurePropagationTest, WorkSubmittedAfterShutdownFailsAtOnce) {
  struct Case {
    const char* name;
    /// Submits through one route; returns the events that must fail.
    std::function<std::vector<EventPtr>(Scheduler&, HostFunction)> submit;
  };
  auto hostNode = [](Scheduler& scheduler, const HostFunction& function) {
    NodePtr node = scheduler.getNode();
    node->makeHost().function = function;
    node->event = scheduler.getArmedEvent();
    return node;
  };
  const Case cases[] = {
      {"host node",
       [](Scheduler& scheduler, HostFunction function) {
         EventPtr done = scheduler.getArmedEvent();
         scheduler.addHostNode({{}, done}, function);
         return std::vector<EventPtr>{done};
       }},
      {"node holding an unsubmitted node",
       [&](Scheduler& scheduler, HostFunction function) {
         NodePtr held = hostNode(scheduler, function);
         NodePtr node = hostNode(scheduler, function);
         std::vector<EventPtr> events{node->event, held->event};
         node->dependencies.push_back({std::move(held), nullptr});
         scheduler.submit(std::move(node));
         return events;
       }},
      {"span of nodes",
       [&](Scheduler& scheduler, HostFunction function) {
         std::vector<NodePtr> nodes;
         std::vector<EventPtr> events;
         for (int i = 0; i < 3; ++i) {
           nodes.push_back(hostNode(scheduler, function));
           events.push_back(nodes.back()->event);
         }
         scheduler.submitSpan(nodes);
         return events;
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    startEngine(1);
    scheduler->shutdown();
    {
      std::atomic<int> ran{0};
      std::vector<EventPtr> events = row.submit(*scheduler, [&](const HostFnArgs&) { ++ran; });
      for (const EventPtr& event : events) {
        ASSERT_TRUE(event->isDone()) << "a waiter of work submitted after the stop must not hang";
        ASSERT_NE(event->failure(), nullptr);
        EXPECT_EQ(event->failure()->code, cudaErrorCudartUnloading);
        EXPECT_STREQ(event->failure()->message(), "The scheduler stopped before the work was placed.");
      }
      EXPECT_EQ(ran.load(), 0);
    }
    stopEngine();
  }
}

/// Submitters far ahead of the thread wait for it to take the list; they
/// must go on once it has, and must not wait for a thread that stopped.
TEST_F(FailurePropagationTest, SubmittersWaitingForIntakeAreReleased) {
  struct Case {
    const char* name;
    bool stopWhileSubmitting;
  } cases[] = {{"the thread takes the list", false}, {"the thread stops", true}};
  constexpr int submitters = 8;
  constexpr int length = 20000;
  for (const Case& c : cases) {
    startEngine(4);
    std::atomic<int> started{0};
    std::vector<EventPtr> lasts(submitters);
    std::vector<std::thread> threads;
    for (EventPtr& last : lasts)
      threads.emplace_back([&] {
        started.fetch_add(1);
        EventPtr previous;
        for (int i = 0; i < length; ++i) {
          EventPtr next = scheduler->getArmedEvent();
          std::vector<EventPtr> waits;
          if (previous) waits.push_back(std::move(previous));
          scheduler->addEmptyNode({waits, next});
          previous = std::move(next);
        }
        last = std::move(previous);
      });
    if (c.stopWhileSubmitting) {
      while (started.load() < submitters)
        std::this_thread::yield();
      scheduler->shutdown();
    }
    for (std::thread& thread : threads)
      thread.join();
    if (!c.stopWhileSubmitting) {
      for (const EventPtr& last : lasts)
        EXPECT_NO_THROW(last->waitForSuccess()) << c.name;
    }
    lasts.clear();
    stopEngine();
  }
}

} // namespace
} // namespace quorvane::Graph
