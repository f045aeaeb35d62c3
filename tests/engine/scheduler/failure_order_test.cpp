// A node the scheduler fails without placing it still keeps its place in
// line: its event completes only once the work it follows has ended, so
// that nothing waiting for it goes ahead of that work.
#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "engine_test_support.h"

namespace quorvane::Graph {
namespace {

/// Work that holds its host queue until the test lets it go, or the holder
/// goes (so that a failed assertion leaves no queue held).
class HeldWork {
public:
  HeldWork() = default;
  HeldWork(const HeldWork&) = delete;
  HeldWork& operator=(const HeldWork&) = delete;
  ~HeldWork() { release(); }

  /// The function of the held work.
  HostFunction function() const {
    return [state = state](const HostFnArgs&) {
      state->started = true;
      state->started.notify_all();
      state->released.wait(false);
    };
  }
  void awaitStart() const { state->started.wait(false); }
  bool hasStarted() const { return state->started.load(); }
  void release() {
    state->released = true;
    state->released.notify_all();
  }

private:
  struct State {
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
  };
  /// Shared with the job, which may still read it as the holder goes.
  std::shared_ptr<State> state = std::make_shared<State>();
};

/// How the node fails, each time behind held work.
enum class Failing {
  /// A kernel whose device has no compute queue.
  noComputeQueue,
  /// A kernel one of whose dependencies failed before it was placed.
  failedDependency,
  /// A host node whose placement throws.
  placementThrows,
  /// A host node whose placement throws after it took the held work's queue,
  /// which it follows without an event.
  placementThrowsOnHeldQueue,
  /// A host node the cycle's intake throws at.
  intakeThrows,
};

class FailureOrderTest : public test::SchedulerFixture {
protected:
  /// A node on host queue 0 running `held`, with `event` when given.
  NodePtr heldNode(const HeldWork& held, EventPtr event) {
    NodePtr node = scheduler->getNode();
    node->makeHost().function = held.function();
    node->queue = hostQueues[0].get();
    node->event = std::move(event);
    return node;
  }

  /// An event failed by a host node that threw (on host queue 1, which the
  /// held work leaves free), as work inside one operation fails: what
  /// depends on it takes the failure on.
  EventPtr failedEvent() {
    NodePtr node = scheduler->getNode();
    node->makeHost().function = [](const HostFnArgs&) {
      throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "the dependency failed");
    };
    node->queue = hostQueues[1].get();
    EventPtr event = scheduler->getArmedEvent();
    node->event = event;
    scheduler->submit(std::move(node));
    event->wait();
    return event;
  }

  /// Returns once every cycle that took nodes submitted before this call
  /// has ended: a node on host queue 1, which the held work leaves free,
  /// is placed no earlier than they were.
  void awaitEarlierCycles() {
    NodePtr node = scheduler->getNode();
    node->makeHost();
    node->queue = hostQueues[1].get();
    EventPtr event = scheduler->getArmedEvent();
    node->event = event;
    scheduler->submit(std::move(node));
    event->wait();
  }
};

/// Rows differ in how the node fails. Work that waits for the failed node
/// fails with it and does not run.
TEST_F(FailureOrderTest, UnplacedNodeCompletesFailedOnlyOnceTheWorkItFollowsHasEnded) {
  struct Case {
    const char* name;
    Failing failing;
    cudaError code;
    const char* message;
  };
  const Case cases[] = {
      {"kernel without a compute queue", Failing::noComputeQueue, cudaErrorUnknown,
       "The node's device has no compute queue."},
      {"kernel behind a failed dependency", Failing::failedDependency, cudaErrorInvalidValue,
       "the dependency failed"},
      {"host node whose placement throws", Failing::placementThrows, cudaErrorInvalidValue,
       "the thread refused the node"},
      {"host node following the held work on its queue", Failing::placementThrowsOnHeldQueue,
       cudaErrorInvalidValue, "the thread refused the node"},
      {"host node the intake refuses", Failing::intakeThrows, cudaErrorInvalidValue, "the thread refused the node"},
  };
  auto refuse = [] {
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "the thread refused the node");
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::atomic<const Node*> poison{nullptr};
    const bool throwsAtPlace =
        row.failing == Failing::placementThrows || row.failing == Failing::placementThrowsOnHeldQueue;
    startEngine(
        2, {}, nullptr,
        [&](const Node& node) {
          if (row.failing == Failing::intakeThrows && &node == poison.load()) refuse();
        },
        [&](const Node& node, DispatchStep step) {
          if (throwsAtPlace && step == DispatchStep::place && &node == poison.load()) refuse();
        });
    {
      HeldWork held;
      NodePtr failing = scheduler->getNode();
      if (row.failing == Failing::noComputeQueue || row.failing == Failing::failedDependency)
        failing->makeKernel();
      else
        failing->makeHost();
      if (row.failing == Failing::placementThrowsOnHeldQueue) {
        // Named by the failing node alone, the held node needs no event.
        failing->dependencies.push_back({heldNode(held, nullptr), nullptr});
      } else {
        std::vector<EventPtr> waits{scheduler->getArmedEvent()};
        scheduler->submit(heldNode(held, waits.front()));
        // Placed: what waits for it is placed at its first look.
        held.awaitStart();
        if (row.failing == Failing::failedDependency) waits.push_back(failedEvent());
        failing->addEventDependencies(waits);
      }
      const EventPtr failingEvent = scheduler->getArmedEvent();
      failing->event = failingEvent;
      poison = failing.get();
      scheduler->submit(std::move(failing));
      std::atomic<int> ran{0};
      EventPtr behind = scheduler->getArmedEvent();
      scheduler->addHostNode({std::span<const EventPtr>(&failingEvent, 1), behind},
                             [&](const HostFnArgs&) { ++ran; });

      awaitEarlierCycles();
      EXPECT_FALSE(failingEvent->isDone()) << "the failed node completed while the work it follows still ran";
      EXPECT_FALSE(behind->isDone()) << "work behind the failed node completed before the work it follows";
      held.release();
      ASSERT_TRUE(test::eventually([&] { return behind->isDone(); })) << "work behind the failed node never completed";
      EXPECT_TRUE(held.hasStarted()) << "the held work never ran";
      ASSERT_NE(failingEvent->failure(), nullptr) << "the failed node completed as if it succeeded";
      EXPECT_EQ(failingEvent->failure()->code, row.code);
      EXPECT_STREQ(failingEvent->failure()->message(), row.message);
      ASSERT_NE(behind->failure(), nullptr) << "work behind the failed node succeeded";
      EXPECT_STREQ(behind->failure()->message(), row.message);
      EXPECT_EQ(ran.load(), 0) << "work behind the failed node ran";
    }
    stopEngine();
  }
}

} // namespace
} // namespace quorvane::Graph
