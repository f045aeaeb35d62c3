#include "foundation/job_queue_thread.h"

#include <sched.h>

#include "foundation/idle_spin.h"
#include "foundation/race_annotations.h"

namespace quorvane {

JobQueueThread::JobQueueThread(Debug::Argument<const char*>) : worker([this] { run(); }) {
  // Hints read without the mutex; what they hint at is read under it.
  QUORVANE_ATOMIC_OBJECT(jobsPosted);
  QUORVANE_ATOMIC_OBJECT(waiters);
  QUORVANE_ATOMIC_OBJECT(posterProcessor);
}

JobQueueThread::~JobQueueThread() {
  // The stop job is an ordinary job posted last, so everything posted before
  // this point runs first.
  add([this] { stop = 1; });
  worker.join();
  queue.clear();
}

std::int64_t JobQueueThread::add(Job job) {
  posterProcessor.store(sched_getcpu(), std::memory_order_relaxed);
  bool wake;
  std::int64_t number;
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
    number = ++posted;
    jobsPosted.store(1, std::memory_order_release);
    wake = workerSleeping != 0;
  }
  if (wake) workCondition.notify_one();
  return number;
}

void JobQueueThread::wait(std::int64_t number) {
  std::unique_lock lock(mutex);
  ++waiters;
  doneCondition.wait(lock, [&] { return completed >= number; });
  --waiters;
}

void JobQueueThread::spinForJobs() const {
  spinFor(spinTime, [this] { return jobsPosted.load(std::memory_order_relaxed) != 0; });
}

void JobQueueThread::run() {
  // The batch being run; swapped with the queue so both keep their storage.
  std::vector<Job> batch;
  std::unique_lock lock(mutex);
  while (!stop) {
    if (queue.empty()) {
      lock.unlock();
      if (sched_getcpu() != posterProcessor.load(std::memory_order_relaxed)) spinForJobs();
      lock.lock();
      if (queue.empty()) {
        workerSleeping = 1;
        sleeps.fetch_add(1, std::memory_order_relaxed);
        workCondition.wait(lock);
        workerSleeping = 0;
      }
      continue;
    }

    batch.swap(queue);
    // The flag stands for what this batch takes. Cleared only after a sleep,
    // a job posted while a batch ran would leave it set, and the next idle
    // spin would end at once and put the worker to sleep.
    jobsPosted.store(0, std::memory_order_relaxed);
    lock.unlock();
    std::int64_t unreported = 0;
    for (Job& job : batch) {
      job();
      job = nullptr;
      ++unreported;
      if (waiters.load(std::memory_order_relaxed) > 0) {
        std::lock_guard update(mutex);
        completed += unreported;
        unreported = 0;
      }
    }
    batch.clear();
    lock.lock();
    completed += unreported;
    if (waiters.load(std::memory_order_relaxed) > 0) doneCondition.notify_all();
  }
  lock.unlock();
}

} // namespace quorvane
