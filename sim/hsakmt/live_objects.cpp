// Live-object counters and paused queues, shared by both simulated libraries.
#include <qvsim/control.h>

#include <atomic>
#include <mutex>
#include <set>

namespace {

// Three counters indexed by the QvsimCounter value; the functions below ignore any index from 3
// up.
std::atomic<long> liveCounts[3];

struct PausedQueues {
  static PausedQueues& get() {
    static PausedQueues* instance = new PausedQueues;  // outlives the engine threads
    return *instance;
  }
  std::mutex mutex;
  // Ring base addresses of paused queues; a set, so pausing a ring twice keeps one entry and a
  // single resume clears it.
  std::set<const void*> rings;
  /// Lets engines skip the lock while nothing is paused.
  std::atomic<size_t> count{0};
};

}  // namespace

extern "C" long qvsimLiveCount(QvsimCounter counter) {
  unsigned index = static_cast<unsigned>(counter);
  // A negative counter value becomes a large unsigned index here, so it reads 0 like any other
  // out-of-range one.
  return index < 3 ? liveCounts[index].load() : 0;
}

extern "C" void qvsimAdjustCount(QvsimCounter counter, long delta) {
  unsigned index = static_cast<unsigned>(counter);
  if (index < 3) liveCounts[index].fetch_add(delta);
}

extern "C" void qvsimPauseQueue(const void* ringBase) {
  PausedQueues& paused = PausedQueues::get();
  std::lock_guard lock(paused.mutex);
  paused.rings.insert(ringBase);
  // Storing the size while the mutex is held keeps count equal to the set's size after every pause
  // and resume.
  paused.count.store(paused.rings.size());
}

extern "C" void qvsimResumeQueue(const void* ringBase) {
  PausedQueues& paused = PausedQueues::get();
  std::lock_guard lock(paused.mutex);
  paused.rings.erase(ringBase);
  paused.count.store(paused.rings.size());
}

extern "C" int qvsimQueuePaused(const void* ringBase) {
  PausedQueues& paused = PausedQueues::get();
  // Fast path: with no ring paused, this answers 0 without taking the lock.
  if (paused.count.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard lock(paused.mutex);
  return paused.rings.count(ringBase) ? 1 : 0;
}
