// The worker threads on which a queue's kernel dispatches run, so that a
// dispatch without the barrier bit can start while earlier ones still run.
// Threads start on demand, up to a small limit; jobs beyond it wait for a
// free worker, as dispatches wait for free compute units. A worker out of
// work watches for the next job a few microseconds before it sleeps: a
// compute unit takes the next dispatch without a wake-up, and a queue of
// short dispatches would otherwise pay two system calls for each.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvsim::hsa {

class DispatchWorkers {
 public:
  explicit DispatchWorkers(unsigned maxThreads);
  /// Drops the jobs no worker took and joins the workers (after their jobs).
  ~DispatchWorkers();
  DispatchWorkers(const DispatchWorkers&) = delete;
  DispatchWorkers& operator=(const DispatchWorkers&) = delete;

  /// Queues a job; throws HsaError (out of resources) when no worker exists
  /// and none can be started.
  void post(std::function<void()> job);

  /// How long an idle worker watches for a job before it sleeps.
  static constexpr std::chrono::microseconds watchForJob{20};

 private:
  void work();
  /// Polls `queued_` until a job or the stop comes, for at most `watchForJob`.
  void watch() const;

  const unsigned maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  /// Workers without a job (watching or asleep), and those asleep only.
  unsigned idle_ = 0;
  unsigned asleep_ = 0;
  bool stopping_ = false;
  /// The number of queued jobs (or 1 once stopping), as last stored under
  /// the lock, for watching workers.
  std::atomic<size_t> queued_{0};
};

}  // namespace qvsim::hsa
