#include "foundation/job_queue_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sched.h>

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

/// A job posted while a batch runs must not cost the worker its idle spin:
/// a job posted shortly after the next batch must still find it awake.
/// (Sleeping straight away made each such job pay a wake-up.) A trial can
/// lose the race against the whole spin on a busy machine, so only most of
/// them must stay awake. A worker on its poster's processor does not spin at
/// all (it would only keep the poster from running): such trials say
/// nothing here, so trials go on until 20 had the two apart, or a few had
/// when the machine keeps them together (a loaded two-processor one).
TEST(JobQueueThread, WorkerSpinsAfterABatchDuringWhichJobsWerePosted) {
  JobQueueThread queue;
  constexpr int trialsApart = 20;
  constexpr int maximumTrials = 400;
  constexpr int fewestApart = 4;
  int apart = 0;
  int slept = 0;
  for (int trial = 0; trial < maximumTrials && apart < trialsApart; ++trial) {
    std::atomic<bool> busyStarted{false};
    std::atomic<bool> followerPosted{false};
    std::atomic<bool> followerRan{false};
    std::atomic<bool> lastRan{false};
    std::atomic<int> workerProcessor{-1};
    queue.add([&] {
      busyStarted = true;
      while (!followerPosted) {
      }
    });
    while (!busyStarted) {
    }
    // Read while the worker is busy: it may fall asleep right after the
    // follower, before this thread sees that the follower ran.
    const std::uint64_t sleepsBefore = queue.getSleepCount();
    const int posterProcessor = sched_getcpu();
    queue.add([&] {
      workerProcessor = sched_getcpu();
      followerRan = true;
    });
    followerPosted = true;
    while (!followerRan) {
    }
    // Far longer than the worker needs to run dry, far shorter than its spin.
    const auto postAt = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < postAt) {
    }
    queue.add([&] { lastRan = true; });
    while (!lastRan) {
    }
    if (workerProcessor == posterProcessor) continue;
    ++apart;
    if (queue.getSleepCount() != sleepsBefore) ++slept;
  }
  if (apart < fewestApart) {
    GTEST_SKIP() << "the worker ran on its poster's processor in all but " << apart << " of " << maximumTrials
                 << " trials";
  }
  EXPECT_LE(slept, apart / 2) << "the worker slept right after its batch instead of spinning";
}

} // namespace
} // namespace quorvane
