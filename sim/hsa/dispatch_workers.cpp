#include "dispatch_workers.h"

#include "hsa_error.h"

namespace qvsim::hsa {

DispatchWorkers::~DispatchWorkers() {
  {
    // Notified under the lock: the last notification, where saving a wake-up
    // into a held mutex buys nothing.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    wake_.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
}

void DispatchWorkers::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
        // Workers already running take the job once free; without any, it
        // could never run.
        if (threads_.empty()) {
          jobs_.pop_back();
          throw HsaError(HSA_STATUS_ERROR_OUT_OF_RESOURCES, "dispatch worker thread");
        }
      }
    }
  }
  wake_.notify_one();
}

void DispatchWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace qvsim::hsa
