#include "compute_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "twin_faults.h"

namespace qvsim::hsa {

struct ComputeThreads::Job {
  GroupBody body;
  void* data;
  DispatchFaults* faults;
  uint64_t count;
  /// Groups a thread claims at once: few enough claims that the shared
  /// counter costs nothing beside small groups, enough that threads finish
  /// together.
  uint64_t batch = 1;
  std::atomic<uint64_t> next{0};
  /// The first exception a group threw; the groups not yet started are
  /// skipped, as after a fault.
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // by the thread that set `failed`; read once all left
  bool ended() const { return failed.load(std::memory_order_acquire) || faults->ended(); }
  /// Helpers inside the job; the poster waits for 0 once it is unlisted.
  unsigned helpers = 0;  // under the pool's mutex
  unsigned maxHelpers = 0;
  std::condition_variable left;
};

ComputeThreads& ComputeThreads::instance() {
  static ComputeThreads* pool = [] {
    unsigned threads = std::thread::hardware_concurrency();
    if (const char* setting = std::getenv("QVSIM_COMPUTE_THREADS")) threads = std::strtoul(setting, nullptr, 10);
    // Never destroyed: dispatch threads may outlive static destruction.
    return new ComputeThreads(threads > 1 ? threads - 1 : 0);
  }();
  return *pool;
}

ComputeThreads::ComputeThreads(unsigned helpers) : helpers_(helpers), limit_(helpers + 1) {
  // Started on first use, so programs that never run a twin start none.
}

void ComputeThreads::work(Job& job) {
  try {
    runGuarded(*job.faults, [](void* raw) {
      Job& job = *static_cast<Job*>(raw);
      while (!job.ended()) {
        const uint64_t first = job.next.fetch_add(job.batch, std::memory_order_relaxed);
        if (first >= job.count) return;
        const uint64_t end = std::min(job.count, first + job.batch);
        for (uint64_t group = first; group < end && !job.ended(); ++group) job.body(group, job.data);
      }
    }, &job);
  } catch (...) {
    bool expected = false;
    if (job.failed.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
      job.failure = std::current_exception();
  }
}

ComputeThreads::Job* ComputeThreads::jobWithRoom() {
  for (Job* job : jobs_)
    if (job->helpers < job->maxHelpers && job->next.load(std::memory_order_relaxed) < job->count && !job->ended())
      return job;
  return nullptr;
}

void ComputeThreads::help() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    wake_.wait(lock, [&] { return (job = jobWithRoom()) != nullptr; });
    ++job->helpers;
    lock.unlock();
    work(*job);
    lock.lock();
    if (--job->helpers == 0) job->left.notify_all();
  }
}

void ComputeThreads::spread(uint64_t count, GroupBody body, void* data, DispatchFaults& faults) {
  Job job;
  job.body = body;
  job.data = data;
  job.faults = &faults;
  job.count = count;
  job.maxHelpers = static_cast<unsigned>(std::min<uint64_t>(
      {count - 1, helpers_, limit_.load(std::memory_order_relaxed) - 1}));
  job.batch = std::max<uint64_t>(1, count / (uint64_t{job.maxHelpers + 1} * 16));
  if (job.maxHelpers > 0) {
    std::lock_guard lock(mutex_);
    // Threads that cannot start leave the work to those that did.
    for (; started_ < job.maxHelpers; ++started_) {
      try {
        std::thread([this] { help(); }).detach();
      } catch (...) {
        break;
      }
    }
    jobs_.push_back(&job);
  }
  if (job.maxHelpers > 0) wake_.notify_all();
  work(job);
  std::unique_lock lock(mutex_);
  std::erase(jobs_, &job);
  job.left.wait(lock, [&] { return job.helpers == 0; });
  // A fault ends the dispatch as the GPU's own: what groups threw after it
  // (waiting for a group it ended, say) is its consequence.
  if (job.failure && !faults.ended()) std::rethrow_exception(job.failure);
}

}  // namespace qvsim::hsa
