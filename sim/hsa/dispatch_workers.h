// The worker threads on which a queue's kernel dispatches run, so that a
// dispatch without the barrier bit can start while earlier ones still run.
// Threads start on demand, up to a small limit; jobs beyond it wait for a
// free worker, as dispatches wait for free compute units.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvsim::hsa {

class DispatchWorkers {
 public:
  explicit DispatchWorkers(unsigned maxThreads) : maxThreads_(maxThreads) {}
  /// Drops the jobs no worker took and joins the workers (after their jobs).
  ~DispatchWorkers();
  DispatchWorkers(const DispatchWorkers&) = delete;
  DispatchWorkers& operator=(const DispatchWorkers&) = delete;

  /// Queues a job; throws HsaError (out of resources) when no worker exists
  /// and none can be started.
  void post(std::function<void()> job);

 private:
  void work();

  const unsigned maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qvsim::hsa
