#include "foundation/job_queue_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(JobQueueThread, NumbersStartAtZeroAndWaitReturnsOnceTheJobRan) {
  JobQueueThread queue;
  queue.wait(-1); // nothing posted: returns at once
  std::atomic<bool> firstRan{false};
  EXPECT_EQ(queue.add([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    firstRan = true;
  }),
            0);
  EXPECT_EQ(queue.add([] {}), 1);
  queue.wait(0);
  EXPECT_TRUE(firstRan);
  queue.wait(1);
}

TEST(JobQueueThread, JobsFromSeveralThreadsRunInTheOrderOfTheirNumbers) {
  constexpr int posters = 4;
  constexpr int jobsPerPoster = 3000;
  JobQueueThread queue;
  std::vector<int> ranIds; // touched only by the worker until wait returns
  std::vector<std::vector<std::pair<std::int64_t, int>>> postedBy(posters);
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < jobsPerPoster; ++i) {
        int id = p * jobsPerPoster + i;
        postedBy[p].emplace_back(queue.add([&ranIds, id] { ranIds.push_back(id); }), id);
      }
    });
  for (auto& thread : threads)
    thread.join();
  queue.wait(posters * jobsPerPoster - 1);

  std::vector<std::pair<std::int64_t, int>> all;
  for (auto& posted : postedBy)
    all.insert(all.end(), posted.begin(), posted.end());
  std::sort(all.begin(), all.end());
  std::vector<int> expected;
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].first, static_cast<std::int64_t>(i)) << "numbers are dense from 0";
    expected.push_back(all[i].second);
  }
  EXPECT_EQ(ranIds, expected);
}

TEST(JobQueueThread, DestructionRunsEveryJobPostedBeforeIt) {
  std::atomic<int> ran{0};
  {
    JobQueueThread queue;
    for (int i = 0; i < 100; ++i)
      queue.add([&] { ++ran; });
  }
  EXPECT_EQ(ran, 100);
}

TEST(JobQueueThread, JobPostedByAJobRunsAfterTheRestOfItsBatch) {
  JobQueueThread queue;
  std::promise<void> blockerStarted;
  std::promise<void> release;
  std::vector<char> order;
  queue.add([&] {
    blockerStarted.set_value();
    release.get_future().wait();
  });
  blockerStarted.get_future().wait();
  // Both land in the queue while the blocker runs, so they form one batch.
  queue.add([&] {
    order.push_back('A');
    queue.add([&] { order.push_back('C'); });
  });
  queue.add([&] { order.push_back('B'); });
  release.set_value();
  queue.wait(3);
  EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
}

TEST(JobQueueThread, FinishedJobsReleaseWhatTheyCaptured) {
  JobQueueThread queue;
  auto token = std::make_shared<int>(0);
  std::int64_t last = 0;
  for (int i = 0; i < 10; ++i)
    last = queue.add([token] { ++*token; });
  queue.wait(last);
  EXPECT_EQ(*token, 10);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(JobQueueThread, WaitersOnSeveralThreadsAllReturn) {
  JobQueueThread queue;
  std::promise<void> release;
  auto released = release.get_future().share();
  queue.add([released] { released.wait(); });
  std::int64_t last = queue.add([] {});
  std::vector<std::thread> waiters;
  std::atomic<int> returned{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      queue.wait(last);
      ++returned;
    });
  release.set_value();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(returned, 4);
}

// A job posted while a batch runs is waiting only until the worker takes it
// in the next batch. The worker's idle spin ends as soon as jobs are waiting:
// had the follower below left them counted, the worker would run dry after
// it with its spin cut short and sleep, and the next job would pay a
// wake-up. The busy job is a gate the test holds, so the follower is posted
// while it runs in every run; the states are read with no job in flight.
TEST(JobQueueThread, JobsPostedDuringABatchStopWaitingOnceTheirBatchIsTaken) {
  JobQueueThread queue;
  std::atomic<bool> busyStarted{false};
  std::atomic<bool> followerPosted{false};
  bool waitingSeenByBusy = false;
  bool waitingSeenByFollower = true;
  queue.add([&] {
    busyStarted = true;
    while (!followerPosted) {
    }
    waitingSeenByBusy = queue.hasWaitingJobs();
  });
  while (!busyStarted) {
  }
  const std::int64_t follower = queue.add([&] { waitingSeenByFollower = queue.hasWaitingJobs(); });
  followerPosted = true;
  queue.wait(follower);
  EXPECT_TRUE(waitingSeenByBusy) << "the follower waits while the busy job runs";
  EXPECT_FALSE(waitingSeenByFollower) << "nothing was posted after the follower's batch was taken";
  EXPECT_FALSE(queue.hasWaitingJobs()) << "the worker ran dry with nothing waiting: its spin must not end at once";

  // A job posted now waits until the worker takes it.
  bool waitingSeenByLast = true;
  const std::int64_t last = queue.add([&] { waitingSeenByLast = queue.hasWaitingJobs(); });
  queue.wait(last);
  EXPECT_FALSE(waitingSeenByLast);
  EXPECT_FALSE(queue.hasWaitingJobs());
}

} // namespace
} // namespace quorvane
