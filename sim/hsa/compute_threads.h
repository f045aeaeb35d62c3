// The simulated GPU's compute threads: the work-groups of a twin's dispatch
// spread over the host's cores, as a GPU spreads them over its compute
// units. One pool serves every queue; a dispatch's own thread works on its
// groups too, so a dispatch never waits for a free compute thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qvsim::hsa {

class DispatchFaults;

class ComputeThreads {
 public:
  using GroupBody = void (*)(uint64_t group, void* data);

  /// The process's pool: QVSIM_COMPUTE_THREADS threads in all (the
  /// dispatch's own thread counts as one), else one per host core.
  static ComputeThreads& instance();

  /// Runs `body(group, data)` for every group below `count`, each on one
  /// thread, until all have run, `faults` says the dispatch ended or a body
  /// threw (then the groups not yet started are skipped). Faults of twin
  /// code are caught for `faults` on every thread; the first exception a
  /// body threw is rethrown here once every thread left, unless a fault
  /// ended the dispatch.
  void spread(uint64_t count, GroupBody body, void* data, DispatchFaults& faults);

  unsigned threads() const { return helpers_ + 1; }
  /// Lets later dispatches use at most `threads` threads (their own
  /// included), for measurements on fewer cores.
  void limit(unsigned threads) { limit_.store(threads < 1 ? 1 : threads, std::memory_order_relaxed); }

 private:
  struct Job;

  explicit ComputeThreads(unsigned helpers);
  void help();
  /// A listed job that takes another helper, or null; under the mutex.
  Job* jobWithRoom();
  static void work(Job& job);

  const unsigned helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;
  unsigned started_ = 0;  // under the mutex
  std::atomic<unsigned> limit_;
};

}  // namespace qvsim::hsa
