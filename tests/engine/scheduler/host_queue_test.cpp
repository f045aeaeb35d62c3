// Host queues: waits, ordering, empty functions, failures, their count.
#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "engine/event_times.h"
#include "engine/host_queue.h"
#include "engine_test_support.h"

namespace quorvane::Graph {
namespace {

using test::ScopedEnv;

class HostQueueTest : public ::testing::Test {
protected:
  EventPtr armedEvent() {
    EventPtr event = events.get();
    event->arm();
    return event;
  }
  HostNodeInfo hostInfo(std::function<void()> function) {
    HostNodeInfo info;
    if (function) info.function = [function](const HostFnArgs&) { function(); };
    return info;
  }

  EventPool events{64};
  HostQueue queue;
  HostQueue other;
};

TEST_F(HostQueueTest, WaitsForEventsOfOtherQueuesOnly) {
  EventPtr gate = armedEvent();         // produced by the other queue, completed by the test
  EventPtr sameQueue = armedEvent();    // produced by this queue: never waited for
  sameQueue->producer = &queue;
  gate->producer = &other;
  std::atomic<int> ran{0};
  EventPtr output = armedEvent();

  HostNodeInfo info = hostInfo([&] { ran = 1; });
  std::vector<EventPtr> dependencies{gate, sameQueue};
  queue.add(info, dependencies, output);
  EXPECT_EQ(output->producer.load(), &queue);
  EXPECT_FALSE(info.function) << "the payload moves into the job";

  // The job cannot have run before the gate opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(output->isDone());
  gate->completeOnHost();
  output->wait();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(sameQueue->isDone());
  sameQueue->completeOnHost();
}

TEST_F(HostQueueTest, EmptyFunctionStillCompletesAndStampsItsTimes) {
  EventPtr output = armedEvent();
  output->flags = Event::timingFlag;
  HostNodeInfo info;
  queue.add(info, {}, output);
  output->wait();
  EXPECT_GT(output->start.load(), 0u);
  EXPECT_LE(output->start.load(), output->end.load());
}

TEST_F(HostQueueTest, ThrowingFunctionIsLoggedAndItsEventCompletes) {
  struct Case {
    const char* name;
    std::function<void()> function;
    const char* logged;
  } cases[] = {
      {"runtime exception", [] { throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "bad host work"); },
       "bad host work"},
      {"standard exception", [] { throw std::runtime_error("standard failure"); }, "standard failure"},
      {"anything else", [] { throw 42; }, "Unknown internal exception"},
  };
  for (const Case& c : cases) {
    EventPtr output = armedEvent();
    HostNodeInfo info = hostInfo(c.function);
    queue.add(info, {}, output);
    output->wait();
    EXPECT_NE(test::readErrorLog().find(c.logged), std::string::npos) << c.name;
    ASSERT_NE(output->failure(), nullptr) << c.name << ": completed as if it succeeded";
    EXPECT_STREQ(output->failure()->message(), c.logged) << c.name;
  }
  // The thread survived: later work still runs.
  EventPtr after = armedEvent();
  HostNodeInfo info;
  queue.add(info, {}, after);
  after->wait();
}

/// Staged jobs wait for `publish` (or for a full batch), then run in staging
/// order across batches; a staged job behind a failed one of its queue fails
/// with that error without running.
TEST_F(HostQueueTest, StagedJobsRunInOrderOncePublished) {
  const int count = static_cast<int>(2 * HostQueue::stagedJobLimit + 1);
  std::vector<int> order;  // written by the job thread only until the waits below
  std::vector<EventPtr> outputs;
  for (int i = 0; i < count; ++i) {
    outputs.push_back(armedEvent());
    HostNodeInfo info = hostInfo([&order, i] { order.push_back(i); });
    queue.stage(info, {}, outputs.back());
    EXPECT_EQ(outputs.back()->producer.load(), &queue);
  }
  // Full batches went out by themselves; the last job waits for publish.
  outputs[count - 2]->wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(outputs.back()->isDone()) << "a staged job ran before its queue was published";

  EventPtr failing = armedEvent();
  HostNodeInfo info = hostInfo([] { throw std::runtime_error("staged failure"); });
  queue.stage(info, {}, failing);
  EventPtr dependent = armedEvent();
  std::atomic<int> dependentRan{0};
  info = hostInfo([&] { dependentRan = 1; });
  std::vector<EventPtr> dependencies{failing};
  queue.stage(info, dependencies, dependent);

  queue.publish();
  dependent->wait();
  std::vector<int> expected(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  ASSERT_NE(dependent->failure(), nullptr) << "ran behind a failed job of its queue as if it succeeded";
  EXPECT_STREQ(dependent->failure()->message(), "staged failure");
  EXPECT_EQ(dependentRan.load(), 0);

  // Batches that ran are reused, and publishing nothing posts nothing.
  outputs.clear();
  for (int i = 0; i < 3; ++i) {
    outputs.push_back(armedEvent());
    HostNodeInfo empty;
    queue.stage(empty, {}, outputs.back());
    queue.publish();
  }
  queue.publish();
  for (const EventPtr& output : outputs) output->wait();
}

/// Staged jobs that will never be published complete failed, unrun.
TEST_F(HostQueueTest, AbandonedStagedJobsFail) {
  EventPtr output = armedEvent();
  std::atomic<int> ran{0};
  HostNodeInfo info = hostInfo([&] { ran = 1; });
  queue.stage(info, {}, output);
  queue.abandonStaged(makeFailure(cudaErrorCudartUnloading, "left behind"));
  ASSERT_TRUE(output->isDone());
  ASSERT_NE(output->failure(), nullptr);
  EXPECT_EQ(output->failure()->code, cudaErrorCudartUnloading);
  queue.publish();
  queue.drain();
  EXPECT_EQ(ran.load(), 0);
}

/// Threads post chains straight to one queue: every chain runs in its order,
/// and behind a failed job of a chain the later ones fail unrun while the
/// other chains go on. Rows differ in how a job follows the one before it:
/// by waiting for its event, or linked on the queue without events, with
/// markers that give the chain an event at its end or now and then (the
/// jobs after such a marker wait for its event).
TEST_F(HostQueueTest, PostedChainsFromManyThreadsKeepOrderAndFailures) {
  struct Case {
    const char* name;
    bool linked;
    int markerEvery;
  };
  const Case cases[] = {
      {"each job completes an event the next waits for", false, 0},
      {"jobs linked without events, a marker at the end", true, 0},
      {"jobs linked without events, markers now and then", true, 37},
  };
  constexpr int chains = 8;
  constexpr int length = 300;
  constexpr int failingChain = 3;
  constexpr int failingStep = 100;
  EventPool pool(chains * length);
  auto armed = [&pool] {
    EventPtr event = pool.get();
    event->arm();
    return event;
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::vector<int>> orders(chains);
    std::vector<EventPtr> lasts(chains);
    std::vector<std::thread> posters;
    for (int c = 0; c < chains; ++c)
      posters.emplace_back([&, c] {
        EventPtr previous;
        std::uint64_t leader = 0;
        for (int i = 0; i < length; ++i) {
          HostNodeInfo info = hostInfo([&order = orders[c], c, i] {
            if (c == failingChain && i == failingStep) throw std::runtime_error("posted failure");
            order.push_back(i);
          });
          EventPtr output = row.linked ? EventPtr() : armed();
          std::vector<EventPtr> dependencies;
          if (previous) dependencies.push_back(std::move(previous));
          const std::uint64_t number = queue.post(info, dependencies, output, {leader, row.linked});
          previous = std::move(output);
          if (!row.linked) continue;
          leader = number;
          if (i + 1 == length || (row.markerEvery && (i + 1) % row.markerEvery == 0)) {
            previous = armed();
            HostNodeInfo empty;
            queue.post(empty, {}, previous, {leader, false});
            leader = 0;
          }
        }
        lasts[c] = std::move(previous);
      });
    for (std::thread& poster : posters) poster.join();
    for (int c = 0; c < chains; ++c) {
      SCOPED_TRACE(c);
      lasts[c]->wait();
      const int ran = c == failingChain ? failingStep : length;
      std::vector<int> expected(static_cast<std::size_t>(ran));
      for (int i = 0; i < ran; ++i) expected[static_cast<std::size_t>(i)] = i;
      EXPECT_EQ(orders[c], expected);
      if (c == failingChain) {
        ASSERT_NE(lasts[c]->failure(), nullptr) << "the chain's failure was lost";
        EXPECT_STREQ(lasts[c]->failure()->message(), "posted failure");
      } else {
        EXPECT_EQ(lasts[c]->failure(), nullptr);
      }
    }
    lasts.clear();
    queue.drain();
  }
}

/// Functions that only follow the last job posted to a queue, posted while
/// a job ahead of them holds the queue, run in their order; behind a failure
/// none of them runs, and the failure reaches the job that follows them.
/// Rows differ in where the failure stands: in the first function, in a
/// later one, in the last one, or nowhere.
TEST_F(HostQueueTest, FunctionsFollowingAWaitingJobKeepOrderAndFailures) {
  struct Case {
    const char* name;
    int failingStep;
  };
  const Case cases[] = {
      {"no failure", -1},
      {"the first function fails", 0},
      {"a later function fails", 7},
      {"a function further on fails", 16},
      {"the last function but four fails", 35},
  };
  constexpr int length = 40;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::atomic<int> open{0};
    HostNodeInfo gate = hostInfo([&open] {
      for (int i = 0; i < 10000 && !open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    queue.post(gate, {}, EventPtr());
    std::vector<int> order;  // written by the job thread only until the wait below
    std::uint64_t leader = 0;
    for (int i = 0; i < length; ++i) {
      HostNodeInfo info = hostInfo([&order, i, failing = row.failingStep] {
        if (i == failing) throw std::runtime_error("joined failure");
        order.push_back(i);
      });
      leader = queue.post(info, {}, EventPtr(), {leader, true});
    }
    EventPtr end = armedEvent();
    HostNodeInfo marker;
    queue.post(marker, {}, end, {leader, false});
    open = 1;
    end->wait();
    const int ran = row.failingStep < 0 ? length : row.failingStep;
    std::vector<int> expected(static_cast<std::size_t>(ran));
    for (int i = 0; i < ran; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    if (row.failingStep < 0) {
      EXPECT_EQ(end->failure(), nullptr);
    } else {
      ASSERT_NE(end->failure(), nullptr) << "the failure was lost";
      EXPECT_STREQ(end->failure()->message(), "joined failure");
    }
  }
}

TEST(HostQueueCountTest, ComesFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* value;
    unsigned expected;  // 0: code 3
  } cases[] = {
      {"unset", nullptr, 4}, {"one", "1", 1}, {"largest", "256", 256},
      {"zero", "0", 0},      {"too many", "257", 0}, {"not a number", "4x", 0},
  };
  for (const Case& c : cases) {
    ScopedEnv env("VELDO_COMPUTE_HOST_COUNT", c.value);
    if (c.expected == 0) {
      try {
        getHostQueueCount();
        ADD_FAILURE() << c.name;
      } catch (const veldo::ErrorCodeException<cudaError>& error) {
        EXPECT_EQ(error.code, cudaErrorInitializationError) << c.name;
      }
    } else {
      EXPECT_EQ(getHostQueueCount(), c.expected) << c.name;
    }
  }
}

} // namespace
} // namespace quorvane::Graph
