// The event thread pool: input waits, completion, failures, shutdown.
#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "engine/event_thread_pool.h"
#include "engine_test_support.h"

namespace quorvane {
namespace {

class EventThreadPoolTest : public ::testing::Test {
protected:
  // Hands out an event from the fixture's pool already armed, so it stays not done until a job
  // completes it.
  Graph::EventPtr armedEvent() {
    Graph::EventPtr event = events.get();
    event->arm();
    return event;
  }
  Graph::EventPool events{64};
};

TEST_F(EventThreadPoolTest, JobsRunOnceTheirInputIsDone) {
  EventThreadPool pool(3);
  Graph::EventPtr input = armedEvent();
  Graph::EventPtr gated = armedEvent();
  Graph::EventPtr free = armedEvent();
  // The `order` counter records which job ran first: the job without an input should get 1, and
  // the gated job 2.
  std::atomic<int> order{0}, gatedAt{0}, freeAt{0};
  pool.add("gated", [&] { gatedAt = ++order; }, input, gated);
  pool.add("free", [&] { freeAt = ++order; }, nullptr, free);
  free->wait();
  EXPECT_EQ(freeAt.load(), 1);
  // Checked after the free job ran: the gated job cannot have run while its input is still armed.
  EXPECT_FALSE(gated->isDone());
  input->completeOnHost();
  gated->wait();
  EXPECT_EQ(gatedAt.load(), 2);
}

TEST_F(EventThreadPoolTest, ThrowingJobIsLoggedAndCompletesItsOutput) {
  EventThreadPool pool(1);
  Graph::EventPtr output = armedEvent();
  // The timing flag lets the start and end times be checked below, even though the job threw.
  output->flags = Graph::Event::timingFlag;
  pool.add("throws", [] { throw std::runtime_error("pool job failed"); }, nullptr, output);
  output->wait();
  EXPECT_NE(test::readErrorLog().find("pool job failed"), std::string::npos);
  EXPECT_LE(output->start.load(), output->end.load());
  ASSERT_NE(output->failure(), nullptr) << "a job that threw is not done successfully";
  EXPECT_STREQ(output->failure()->message(), "pool job failed");

  // A job whose input failed does not run; its output carries the error.
  Graph::EventPtr behind = armedEvent();
  std::atomic<bool> ran{false};
  pool.add("behind", [&] { ran = true; }, output, behind);
  // The output failed, so the dependent job is skipped and waiting rethrows the same failure as a
  // cudaError exception.
  EXPECT_THROW(behind->waitForSuccess(), veldo::ErrorCodeException<cudaError>);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(behind->failure(), output->failure());

  Graph::EventPtr after = armedEvent();
  // A job with no function still completes its output, which shows the pool kept working after the
  // failure.
  pool.add("after", nullptr, nullptr, after);
  after->wait();
}

TEST_F(EventThreadPoolTest, DestructionDropsJobsWhoseInputNeverCompletes) {
  Graph::EventPtr never = armedEvent();
  Graph::EventPtr output = armedEvent();
  std::atomic<bool> ran{false};
  {
    EventThreadPool pool(2);
    // The input `never` is never completed, so this job is still waiting when the pool is
    // destroyed at the closing brace.
    pool.add("never", [&] { ran = true; }, never, output);
  }
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(output->isDone());
  // A count of 1 means only this test's own pointer is left.
  EXPECT_EQ(never->refCount.load(), 1u) << "the dropped job released its events";
}

} // namespace
} // namespace quorvane
