// The scheduler with host nodes: dependency order, chaining, settings, the
// idle sleep, timing and failures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>
#include <veldo/exception.h>

#include "engine/event_times.h"
#include "engine_test_support.h"

namespace quorvane::Graph {
namespace {

using test::ScopedEnv;

using test::eventually;

class SchedulerHostTest : public test::SchedulerFixture {
protected:
  /// An unsubmitted host node that completes `output` after `dependencies`.
  NodePtr hostNode(std::vector<EventPtr> dependencies, EventPtr output, std::function<void()> function) {
    NodePtr node = scheduler->getNode();
    HostNodeInfo& info = node->makeHost();
    // An empty std::function leaves the node's host function unset; otherwise the wrapper drops
    // the HostFnArgs and calls the test's own callable.
    if (function) info.function = [function](const HostFnArgs&) { function(); };
    // The output may be null, as for the dependency nodes built in the single-cycle placement
    // test, which then complete no event.
    node->event = std::move(output);
    node->addEventDependencies(dependencies);
    return node;
  }
};

// Builds random acyclic graphs of host nodes, each checking on its own run that all its parents
// have already run.
TEST_F(SchedulerHostTest, RandomGraphsCompleteInDependencyOrder) {
  struct Case {
    const char* name;
    unsigned seed;
    int nodes;
    unsigned hostQueues;
    int submitters;
  } cases[] = {
      {"one queue, one submitter", 1, 300, 1, 1},
      {"four queues, shuffled", 2, 600, 4, 1},
      {"eight queues, four submitters", 3, 1000, 8, 4},
      {"no chaining", 4, 400, 3, 2},
  };
  for (const Case& c : cases) {
    SchedulerSettings settings;
    // Only the case named "no chaining" changes the settings; every other case starts the engine
    // with default SchedulerSettings.
    if (std::string(c.name) == "no chaining") settings.maxChainDepth = 0;
    startEngine(c.hostQueues, settings);
    std::mt19937 random(c.seed);
    std::vector<EventPtr> events;
    std::vector<std::vector<int>> parents(c.nodes);
    // Atomic flags, because host functions can run on several host queues at once; make_unique
    // value-initializes every flag to false.
    auto done = std::make_unique<std::atomic<bool>[]>(c.nodes);
    std::atomic<int> violations{0};
    std::vector<NodePtr> nodes;
    for (int i = 0; i < c.nodes; ++i) {
      std::vector<EventPtr> dependencies;
      // Node 0 has no parents, and each later node draws 0 to 3 of them, so duplicates of the same
      // parent are possible.
      int count = i == 0 ? 0 : static_cast<int>(random() % 4);
      for (int k = 0; k < count; ++k) {
        // Mostly recent parents, so that chains form too.
        int span = std::min(i, random() % 2 ? 3 : i);
        // The parent index is always below i, so the graph stays acyclic: with i = 5 and span 3
        // the parent is 2, 3 or 4, while with span = i it can be any of 0 to 4.
        int parent = i - 1 - static_cast<int>(random() % span);
        parents[i].push_back(parent);
        dependencies.push_back(events[parent]);
      }
      events.push_back(scheduler->getArmedEvent());
      // Captures parents, done and violations by reference and i by value; a violation is counted
      // for each parent not yet marked done when this node runs.
      nodes.push_back(hostNode(dependencies, events.back(), [&, i] {
        for (int parent : parents[i])
          if (!done[parent].load()) ++violations;
        done[i] = true;
      }));
    }
    // Submission in shuffled order: a node may arrive before the work it
    // waits for has been placed.
    if (c.seed != 1) std::shuffle(nodes.begin(), nodes.end(), random);
    // Several threads submit concurrently so that placement also sees interleaved arrivals.
    std::vector<std::thread> submitters;
    for (int t = 0; t < c.submitters; ++t)
      submitters.emplace_back([&, t] {
        // Thread t takes indices t, t + submitters, and so on, so every node is submitted exactly
        // once; the move leaves that vector slot empty.
        for (std::size_t i = t; i < nodes.size(); i += c.submitters)
          scheduler->submit(std::move(nodes[i]));
      });
    for (std::thread& thread : submitters)
      thread.join();
    // Waiting on every event, not just the last, because the random graph can have several sinks.
    for (const EventPtr& event : events)
      event->wait();
    EXPECT_EQ(violations.load(), 0) << c.name;
    for (int i = 0; i < c.nodes; ++i)
      ASSERT_TRUE(done[i].load()) << c.name << " node " << i;
    // Drops the test's event references before the engine is stopped for the next case.
    events.clear();
    stopEngine();
  }
}

// Submits a ten-node linear chain at once and reads how many nodes the scheduler counted as
// chained.
TEST_F(SchedulerHostTest, ChainDepthSettingBoundsChaining) {
  struct Case {
    const char* name;
    std::int32_t maxChainDepth;
    // With depth 3, roots fall at nodes 0, 4 and 8, leaving 1, 2, 3, 5, 6, 7 and 9 chained, which
    // is 7; at 256 only node 0 is a root, so 9.
    std::uint64_t chained;  // of a ten-node chain submitted at once
  } cases[] = {
      {"chaining off", 0, 0},
      {"depth three: a new root every fourth node", 3, 7},
      {"default", 256, 9},
  };
  for (const Case& c : cases) {
    SchedulerSettings settings;
    settings.maxChainDepth = c.maxChainDepth;
    startEngine(4, settings);
    std::vector<int> order;
    std::vector<NodePtr> chain;
    EventPtr previous;
    EventPtr last;
    for (int i = 0; i < 10; ++i) {
      last = scheduler->getArmedEvent();
      std::vector<EventPtr> dependencies;
      if (previous) dependencies.push_back(previous);
      chain.push_back(hostNode(dependencies, last, [&order, i] { order.push_back(i); }));
      previous = last;
    }
    // previous and last point to the same final event here; only last is kept for the wait.
    previous.reset();
    // The whole chain goes in as one span, so chaining is decided over all ten nodes together.
    scheduler->submitSpan(chain);
    last->wait();
    EXPECT_EQ(scheduler->getStatistics().chained, c.chained) << c.name;
    std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The order vector is written without locking, which relies on the dependency order keeping
    // the pushes sequential.
    EXPECT_EQ(order, expected) << c.name;
    last.reset();
    stopEngine();
  }
}

TEST_F(SchedulerHostTest, NodeWithSeveralUnplacedDependenciesIsPlacedInOneCycle) {
  // Each dependency is a plain node nothing else names: placing the root
  // must place all of them first, in the same cycle, not one per cycle.
  struct Case {
    const char* name;
    int dependencies;
  } cases[] = {{"two", 2}, {"three", 3}, {"five", 5}};
  for (const Case& c : cases) {
    startEngine(2);
    // Waiting for the sleep first makes the cycle count below a stable baseline, so the later
    // difference counts only this submission.
    ASSERT_TRUE(eventually([&] { return scheduler->isSleeping(); })) << c.name;
    const std::uint64_t cycles = scheduler->getStatistics().cycles;
    std::atomic<int> ran{0};
    EventPtr output = scheduler->getArmedEvent();
    // Starts at -1 so that a root which never ran cannot match any expected count.
    int seenByRoot = -1;
    NodePtr root = hostNode({}, output, [&] { seenByRoot = ran.load(); });
    for (int i = 0; i < c.dependencies; ++i)
      root->dependencies.push_back({hostNode({}, nullptr, [&] { ran.fetch_add(1); }), nullptr});
    scheduler->submit(std::move(root));
    output->wait();
    // The root sees the full count only if every dependency ran before it.
    EXPECT_EQ(seenByRoot, c.dependencies) << c.name;
    EXPECT_EQ(scheduler->getStatistics().cycles - cycles, 1u) << c.name;
    output.reset();
    stopEngine();
  }
}

TEST(SchedulerSettingsTest, ComeFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    bool fails;
    // Initialized in field order deferThreshold, maxDeferRootTries, maxChainDepth, matching the
    // three checks below.
    SchedulerSettings expected;
  } cases[] = {
      {"defaults", "VELDO_SCHEDULER_DEFER_THRESHOLD", nullptr, false, {14, 4, 256}},
      {"threshold 1", "VELDO_SCHEDULER_DEFER_THRESHOLD", "1", false, {1, 4, 256}},
      {"threshold off", "VELDO_SCHEDULER_DEFER_THRESHOLD", "0", false, {0, 4, 256}},
      {"threshold too large", "VELDO_SCHEDULER_DEFER_THRESHOLD", "4097", true, {}},
      {"negative root tries", "VELDO_SCHEDULER_MAX_DEFER_ROOT_TRIES", "-5", false, {14, -5, 256}},
      {"root tries not a number", "VELDO_SCHEDULER_MAX_DEFER_ROOT_TRIES", "four", true, {}},
      {"chaining off", "VELDO_SCHEDULER_MAX_CHAIN_DEPTH", "0", false, {14, 4, 0}},
      {"chain depth negative", "VELDO_SCHEDULER_MAX_CHAIN_DEPTH", "-1", true, {}},
  };
  for (const Case& c : cases) {
    // Each case changes one variable; the expected values show the other two fields at 14, 4 and
    // 256.
    ScopedEnv env(c.variable, c.value);
    if (c.fails) {
      // Out-of-range or non-numeric values throw: a threshold of 4097, a root-try count of "four"
      // and a negative chain depth all fail, while -5 root tries is accepted.
      EXPECT_THROW(SchedulerSettings::fromEnvironment(), veldo::ErrorCodeException<cudaError>) << c.name;
      continue;
    }
    SchedulerSettings settings = SchedulerSettings::fromEnvironment();
    EXPECT_EQ(settings.deferThreshold, c.expected.deferThreshold) << c.name;
    EXPECT_EQ(settings.maxDeferRootTries, c.expected.maxDeferRootTries) << c.name;
    EXPECT_EQ(settings.maxChainDepth, c.expected.maxChainDepth) << c.name;
  }
}

TEST_F(SchedulerHostTest, IdleThreadSleepsAndSubmissionWakesIt) {
  startEngine(2);
  ASSERT_TRUE(eventually([&] { return scheduler->isSleeping(); }));
  std::uint64_t sleeps = scheduler->getStatistics().sleeps;
  // Both counters are captured while asleep, so any increase below comes from this submission.
  std::uint64_t cycles = scheduler->getStatistics().cycles;

  EventPtr output = scheduler->getArmedEvent();
  // A host node with no function just completes its output event.
  scheduler->addHostNode({{}, output}, nullptr);
  output->wait();
  EXPECT_GT(scheduler->getStatistics().cycles, cycles);
  // The sleep counter must rise beyond the baseline, proving a fresh sleep after the work rather
  // than the earlier one.
  ASSERT_TRUE(eventually([&] { return scheduler->isSleeping() && scheduler->getStatistics().sleeps > sleeps; }))
      << "the thread goes back to sleep once idle";
}

TEST_F(SchedulerHostTest, TimedEventsFollowTheirDependencies) {
  startEngine(4);
  EventPtr first = scheduler->getArmedEvent();
  // The timing flag makes the event record start and end times, read back below through
  // getEventTimes.
  first->flags = Event::timingFlag;
  EventPtr second = scheduler->getArmedEvent();
  second->flags = Event::timingFlag;
  // The 2 ms sleep gives the first event a span of real duration before the second can start.
  scheduler->addHostNode({{}, first}, [](const HostFnArgs&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  std::vector<EventPtr> waits{first};
  scheduler->addHostNode({waits, second}, nullptr);
  second->wait();
  ASSERT_TRUE(first->isDone());
  EventTimes one = getEventTimes(*first);
  EventTimes two = getEventTimes(*second);
  EXPECT_GT(one.startNs, 0u);
  EXPECT_LE(one.startNs, one.endNs);
  // The dependent's start must not precede its dependency's end.
  EXPECT_LE(one.endNs, two.startNs);
  EXPECT_LE(two.startNs, two.endNs);
  EXPECT_EQ(two.value, 0);
}

TEST_F(SchedulerHostTest, ThrowingHostFunctionFailsItsEventAndItsDependentsAndIsLogged) {
  startEngine(2);
  EventPtr failed = scheduler->getArmedEvent();
  EventPtr dependent = scheduler->getArmedEvent();
  std::atomic<bool> dependentRan{false};
  scheduler->addHostNode({{}, failed}, [](const HostFnArgs&) { throw std::runtime_error("callback exploded"); });
  std::vector<EventPtr> waits{failed};
  scheduler->addHostNode({waits, dependent}, [&](const HostFnArgs&) { dependentRan = true; });
  dependent->wait();
  ASSERT_TRUE(failed->isDone());
  ASSERT_NE(failed->failure(), nullptr);
  // A thrown exception is recorded as cudaErrorUnknown, with the exception's what() text as the
  // message.
  EXPECT_EQ(failed->failure()->code, cudaErrorUnknown);
  EXPECT_STREQ(failed->failure()->message(), "callback exploded");
  EXPECT_FALSE(dependentRan.load()) << "work behind a failed node must not run";
  // The same failure object is shared, compared by pointer, not copied into a new error.
  EXPECT_EQ(dependent->failure(), failed->failure()) << "the dependent carries the first error";
  EXPECT_NE(test::readErrorLog().find("callback exploded"), std::string::npos);
}

TEST_F(SchedulerHostTest, PlacementFailureIsLoggedAndCompletesTheNode) {
  // A dispatch node whose device has no compute queue cannot be placed: the
  // scheduler thread must survive it and let waiters go.
  startEngine(1);
  EventPtr kernelDone = scheduler->getArmedEvent();
  NodePtr kernel = scheduler->getNode();
  // A kernel node on an engine started with one host queue has no compute queue to go to.
  kernel->makeKernel();
  kernel->event = kernelDone;
  scheduler->submit(std::move(kernel));
  kernelDone->wait();
  // Exactly one failure is counted for the unplaceable node, and its event still completes so the
  // wait returns.
  EXPECT_EQ(scheduler->getStatistics().failures, 1u);
  EXPECT_NE(test::readErrorLog().find("The node's device has no compute queue."), std::string::npos);

  // A further node completing afterwards shows the scheduler thread kept running.
  EventPtr later = scheduler->getArmedEvent();
  scheduler->addEmptyNode({{}, later});
  later->wait();
}

TEST_F(SchedulerHostTest, NodeWithoutPayloadStillCompletes) {
  startEngine(1);
  EventPtr done = scheduler->getArmedEvent();
  // The node is given neither a host nor a kernel payload, only an event.
  NodePtr node = scheduler->getNode();
  node->event = done;
  scheduler->submit(std::move(node));
  done->wait();
}

TEST_F(SchedulerHostTest, EmptyNodeWhoseWaitsAreOverCompletesWhileEveryHostQueueIsBusy) {
  // The one host queue runs a function that holds it until released: an
  // empty node whose waits are over completes without that queue, carrying
  // the failure of a failed wait.
  startEngine(1);
  std::atomic<bool> release{false};
  EventPtr busy = scheduler->getArmedEvent();
  // Holds the only host queue by polling until the test sets release.
  scheduler->addHostNode({{}, busy}, [&](const HostFnArgs&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  EventPtr succeeded = scheduler->getArmedEvent();
  // Completed directly from the test, with no producing node.
  succeeded->completeOnHost();
  EventPtr failed = scheduler->getArmedEvent();
  failed->completeFailed(cudaErrorLaunchFailure, "earlier work failed");

  std::vector<EventPtr> clean{succeeded};
  EventPtr afterClean = scheduler->getArmedEvent();
  afterClean->flags = Event::timingFlag;
  scheduler->addEmptyNode({clean, afterClean});
  std::vector<EventPtr> mixed{succeeded, failed};
  EventPtr afterFailed = scheduler->getArmedEvent();
  scheduler->addEmptyNode({mixed, afterFailed});
  // Checked while the queue is still held; the result is saved and asserted only after release so
  // the busy function is always let go, even when the check fails.
  const bool bothDone = eventually([&] { return afterClean->isDone() && afterFailed->isDone(); });
  release = true;
  busy->wait();
  ASSERT_TRUE(bothDone) << "an empty node waited for a host queue";
  EXPECT_EQ(afterClean->failure(), nullptr);
  EventTimes times = getEventTimes(*afterClean);
  EXPECT_GT(times.startNs, 0u);
  EXPECT_LE(times.startNs, times.endNs);
  ASSERT_NE(afterFailed->failure(), nullptr);
  // The empty node carries the failed wait's own failure object.
  EXPECT_EQ(afterFailed->failure(), failed->failure()) << "the node carries its wait's failure";
}

TEST_F(SchedulerHostTest, RootWaitingForAHostCompletedEventIsRetriedWithoutNewSubmissions) {
  startEngine(2);
  EventPtr external = scheduler->getArmedEvent();  // completed by a plain host store, no producer
  EventPtr output = scheduler->getArmedEvent();
  std::vector<EventPtr> waits{external};
  // The root's only wait has no producer node, so placement cannot finish until the event is
  // completed.
  scheduler->addHostNode({waits, output}, nullptr);
  ASSERT_TRUE(eventually([&] { return scheduler->isSleeping(); }));
  // Still pending after the thread has gone to sleep, so the root is not dropped.
  EXPECT_FALSE(output->isDone());
  // No new submission follows: the scheduler must retry the waiting root on its own to complete
  // output.
  external->completeOnHost();
  output->wait();
}

TEST_F(SchedulerHostTest, LeakReportCountsNodesAndEventsStillOut) {
  startEngine(1);
  EventPtr done = scheduler->getArmedEvent();
  scheduler->addEmptyNode({{}, done});
  done->wait();
  // The node is recycled once its event has completed, with its dependencies released.
  EXPECT_TRUE(eventually([&] { return scheduler->nodePool.outstanding() == 0; }))
      << "a finished node goes back to the pool with nothing attached";
  // The event stays outstanding while the test holds a reference, so it is only counted back after
  // this reset.
  done.reset();
  EXPECT_TRUE(eventually([&] { return scheduler->eventPool.outstanding() == 0; }));
}

TEST_F(SchedulerHostTest, LeakDetectionReportsBothPoolsWhenTheSchedulerGoes) {
  LibraryContext* context = LibraryContext::get(false);
  // The previous setting is saved and restored after the capture, so later tests see it unchanged.
  std::uint8_t detectLeaks = context->detectLeaks;
  context->detectLeaks = 1;
  startEngine(1);
  EventPtr done = scheduler->getArmedEvent();
  scheduler->addEmptyNode({{}, done});
  done->wait();
  done.reset();
  ASSERT_TRUE(eventually([&] { return scheduler->nodePool.outstanding() == 0; }));
  (void)scheduler->getNode().detach();  // the recycled node, never returned

  // Flushing before each swap of file descriptor 2 keeps buffered stderr text on the side it was
  // written for.
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(capture), 2);
  // The leak report is written to stderr while the engine stops, into the temporary file.
  stopEngine();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  context->detectLeaks = detectLeaks;
  std::rewind(capture);
  char text[512] = {};
  // Reads at most 511 bytes, so the zeroed buffer keeps a terminator; the string is still built
  // from the read length.
  std::size_t length = std::fread(text, 1, sizeof(text) - 1, capture);
  std::fclose(capture);
  // One node was handed out and not returned, so 0 of 1 are free; the single event went back, so 1
  // of 1 are free.
  EXPECT_EQ(std::string(text, length),
            "Free nodes: 0 / 1 [capacity: 4096]. 1 leaked.\n"
            "Free events: 1 / 1 [capacity: 4096]. 0 leaked.\n");
}

} // namespace
} // namespace quorvane::Graph
