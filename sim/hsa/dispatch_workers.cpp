#include "dispatch_workers.h"

#include "backoff.h"
#include "hsa_error.h"
#include "foundation/race_annotations.h"

namespace qvsim::hsa {

DispatchWorkers::DispatchWorkers(unsigned maxThreads) : maxThreads_(maxThreads) {
  QUORVANE_ATOMIC_OBJECT(queued_);
}

DispatchWorkers::~DispatchWorkers() {
  {
    // Notified under the lock: the last notification, where saving a wake-up
    // into a held mutex buys nothing.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    queued_.store(1, std::memory_order_release);
    wake_.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
}

void DispatchWorkers::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    if (idle_ == 0 && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
        // Workers already running take the job once free; without any, it
        // could never run.
        if (threads_.empty()) {
          jobs_.pop_back();
          queued_.store(jobs_.size(), std::memory_order_release);
          throw HsaError(HSA_STATUS_ERROR_OUT_OF_RESOURCES, "dispatch worker thread");
        }
      }
    }
    // A sleeper counts itself under the lock before it waits, so none is
    // missed; a watching worker sees `queued_`.
    wake = asleep_ != 0;
  }
  if (wake) wake_.notify_one();
}

void DispatchWorkers::watch() const {
  const auto until = std::chrono::steady_clock::now() + watchForJob;
  for (uint32_t polls = 1; queued_.load(std::memory_order_acquire) == 0; ++polls) {
    if ((polls & 63) == 0 && std::chrono::steady_clock::now() >= until) return;
    cpuRelax();
  }
}

void DispatchWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && jobs_.empty()) {
      ++idle_;
      lock.unlock();
      watch();
      lock.lock();
      ++asleep_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --asleep_;
      --idle_;
    }
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_release);
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace qvsim::hsa
