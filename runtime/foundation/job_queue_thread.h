// A worker thread that runs posted jobs one after the other, in posting order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <quorvane/export.h>

#include "foundation/debug_argument.h"

namespace quorvane {

/// Runs the host functions and stream callbacks of one host queue, or every
/// write of the profile writer. Built for latency: a worker whose queue runs
/// dry spins a short while before it sleeps, so bursts of jobs never pay for
/// a wake-up; posting notifies only a sleeping worker. It never spins on the
/// processor of the thread that posted last: woken, the kernel places it
/// there, and its spin would keep that thread from running.
///
/// Each job gets a sequence number (0 for the first, then one more per job),
/// final when `add` returns; `wait` blocks until a given job has finished.
class QUORVANE_EXPORT JobQueueThread {
public:
  using Job = std::function<void()>;

  /// How long an idle worker tests the jobs-posted flag before it sleeps.
  static constexpr std::chrono::microseconds spinTime{200};

  explicit JobQueueThread(Debug::Argument<const char*> name = {});
  JobQueueThread(const JobQueueThread&) = delete;
  JobQueueThread& operator=(const JobQueueThread&) = delete;

  /// Runs every job posted before it, then stops the worker. Jobs posted
  /// after this began (by the jobs themselves) are destroyed unrun, except
  /// those that reached the worker in the stop job's own batch.
  ~JobQueueThread();

  /// Queues `job` and returns its sequence number. A job that throws ends the
  /// process: there is nobody on the worker to report it to.
  std::int64_t add(Job job);

  /// Returns once the job numbered `number` (and every earlier one) has
  /// finished; at once for -1.
  void wait(std::int64_t number);

  /// Jobs were posted since the worker took its last batch: a long job may
  /// let them go first.
  bool hasWaitingJobs() const noexcept { return jobsPosted.load(std::memory_order_relaxed) != 0; }

  /// Times the worker went to sleep on its condition (tests, diagnostics).
  std::uint64_t getSleepCount() const noexcept { return sleeps.load(std::memory_order_relaxed); }

private:
  void run();
  void spinForJobs() const;

  /// Guards everything below except the thread handle; `jobsPosted` and
  /// `waiters` are also read without it, by the spinning and running worker.
  std::mutex mutex;
  std::uint8_t workerSleeping = 0;
  std::atomic<std::uint8_t> jobsPosted{0};
  std::atomic<std::uint32_t> waiters{0};
  /// The processor the last post came from (-1: unknown); a hint.
  std::atomic<int> posterProcessor{-1};
  std::condition_variable workCondition;
  std::condition_variable doneCondition;
  /// Sequence number of the last posted job; -1 before the first.
  std::int64_t posted = -1;
  /// Last finished job as far as waiters can see; raised job by job only
  /// while somebody waits, else once per batch.
  std::int64_t completed = -1;
  std::vector<Job> queue;
  std::atomic<std::uint64_t> sleeps{0};
  /// Set by the destructor's stop job, on the worker itself.
  std::uint8_t stop = 0;
  std::thread worker;
};

} // namespace quorvane
