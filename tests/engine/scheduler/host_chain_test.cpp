// Host chains: order, failures within a run, room, and reuse once released.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/host_chain.h"
#include "engine/host_queue.h"
#include "engine_test_support.h"

namespace quorvane::Graph {
namespace {

/// Holds the chain's job thread until opened; opens by itself after ten
/// seconds so that a failing test never hangs.
struct Gate {
  std::atomic<int> open{0};
  static void wait(void* data) {
    auto& gate = *static_cast<Gate*>(data);
    for (int i = 0; i < 10000 && !gate.open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

struct Step {
  std::vector<int>* ran;  // written by the job thread only until the marker is waited for
  int index;
};

void record(void* data) {
  auto& step = *static_cast<Step*>(data);
  step.ran->push_back(step.index);
}

void fail(void*) { throw std::runtime_error("chained failure"); }

class HostChainTest : public ::testing::Test {
protected:
  EventPtr armedEvent() {
    EventPtr event = events.get();
    event->arm();
    return event;
  }

  EventPool events{64};
  HostQueue queue;
};

/// Functions run in posting order; one that throws fails the later ones of
/// its run (they do not run) and every marker behind it, until a new run
/// starts. Each row is a script, posted behind a gate so that the records
/// wait on the ring: `s` starts a run with a function that records itself,
/// `f` a function that records itself, `x` one that throws, `m` a marker.
/// The expected outcome comes from the rule itself.
TEST_F(HostChainTest, RunsInOrderAndFailsTheRestOfARunBehindAFailure) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"functions and markers", "fffmffm"},
      {"a failure fails the rest and the markers", "ffxffmfm"},
      {"the first function fails", "xfffm"},
      {"a new run clears the failure", "fxfmsfmfm"},
      {"a failure in the second run", "ffmsfxfm"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HostChain* chain = queue.openChain();
    Gate gate;
    ASSERT_TRUE(chain->post(Gate::wait, &gate, true));
    const std::string script = row.script;
    std::vector<int> ran;
    std::vector<Step> steps(script.size());
    std::vector<EventPtr> markers;
    std::vector<int> expectedRan;
    std::vector<bool> expectedFailed;
    bool failed = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
      const char step = script[i];
      steps[i] = {&ran, static_cast<int>(i)};
      if (step == 'm') {
        markers.push_back(armedEvent());
        chain->postMarker(markers.back());
        expectedFailed.push_back(failed);
        continue;
      }
      if (step == 's') failed = false;
      ASSERT_TRUE(chain->post(step == 'x' ? fail : record, &steps[i], step == 's'));
      if (step == 'x') failed = true;
      if (step != 'x' && !failed) expectedRan.push_back(static_cast<int>(i));
    }
    for (const EventPtr& marker : markers) EXPECT_FALSE(marker->isDone()) << "a marker completed before its functions ran";
    gate.open = 1;
    for (std::size_t m = 0; m < markers.size(); ++m) {
      SCOPED_TRACE(m);
      markers[m]->wait();
      EXPECT_EQ(markers[m]->producer.load(), &queue);
      if (expectedFailed[m]) {
        ASSERT_NE(markers[m]->failure(), nullptr) << "the run's failure was lost";
        EXPECT_STREQ(markers[m]->failure()->message(), "chained failure");
      } else {
        EXPECT_EQ(markers[m]->failure(), nullptr);
      }
    }
    EXPECT_EQ(ran, expectedRan);
    chain->release();
  }
  queue.drain();
}

/// A function takes a record only while one more stays free for a marker:
/// a held ring refuses functions once full, still takes the marker, and
/// runs everything in order once free.
TEST_F(HostChainTest, RefusesFunctionsWhenFullButKeepsRoomForAMarker) {
  HostChain* chain = queue.openChain();
  Gate gate;
  // The start of the run and the gate take two records.
  ASSERT_TRUE(chain->post(Gate::wait, &gate, true));
  std::vector<int> ran;
  std::vector<Step> steps(HostChain::capacity);
  int taken = 0;
  for (; taken < static_cast<int>(HostChain::capacity); ++taken) {
    steps[taken] = {&ran, taken};
    if (!chain->post(record, &steps[taken], false)) break;
  }
  EXPECT_EQ(taken, static_cast<int>(HostChain::capacity) - 3);
  EventPtr marker = armedEvent();
  chain->postMarker(marker);
  gate.open = 1;
  marker->wait();
  EXPECT_EQ(marker->failure(), nullptr);
  std::vector<int> expected(static_cast<std::size_t>(taken));
  for (int i = 0; i < taken; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(ran, expected);
  // The room comes back as the records run.
  steps[0] = {&ran, taken};
  EXPECT_TRUE(chain->post(record, &steps[0], false));
  chain->release();
  queue.drain();
}

/// A released ring still runs what it holds, and only then does its queue
/// hand it out again, with none of its old state: a failure of its last run
/// does not reach the next stream's functions.
TEST_F(HostChainTest, ReleasedChainRunsWhatItHoldsBeforeItIsReused) {
  HostChain* first = queue.openChain();
  Gate gate;
  std::vector<int> ran;
  Step step{&ran, 1};
  ASSERT_TRUE(first->post(Gate::wait, &gate, true));
  ASSERT_TRUE(first->post(record, &step, false));
  ASSERT_TRUE(first->post(fail, nullptr, false));
  EventPtr failedMarker = armedEvent();
  first->postMarker(failedMarker);
  first->release();
  HostChain* second = queue.openChain();
  EXPECT_NE(second, first) << "a ring was handed out while it held records";
  gate.open = 1;
  failedMarker->wait();
  EXPECT_NE(failedMarker->failure(), nullptr);
  EXPECT_EQ(ran, std::vector<int>{1});
  queue.drain();

  HostChain* reused = queue.openChain();
  EXPECT_EQ(reused, first) << "a drained ring was not handed out again";
  Step next{&ran, 2};
  ASSERT_TRUE(reused->post(record, &next, true));
  EventPtr marker = armedEvent();
  reused->postMarker(marker);
  marker->wait();
  EXPECT_EQ(marker->failure(), nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  reused->release();
  second->release();
  queue.drain();
}

} // namespace
} // namespace quorvane::Graph
