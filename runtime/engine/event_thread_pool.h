// Worker threads that run host jobs between an input and an output event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "foundation/debug_argument.h"
#include "engine/event.h"

namespace quorvane {

/// Carries a device's own copies and zero fills when it has no SDMA queue.
/// Any thread may add a job; a job runs once its input event is done and then
/// completes its output event. Up to one job per worker runs at a time, in no
/// fixed order.
class QUORVANE_EXPORT EventThreadPool {
public:
  /// Scans that found nothing before a worker starts sleeping between scans.
  static constexpr std::uint32_t idleScansBeforeSleep = 1u << 20;

  /// Starts `workers` threads; 0 starts none.
  explicit EventThreadPool(unsigned workers);
  EventThreadPool(const EventThreadPool&) = delete;
  EventThreadPool& operator=(const EventThreadPool&) = delete;

  /// Finishes the jobs that can run, then drops those still waiting for
  /// their input, unrun.
  ~EventThreadPool();

  /// A null `input` makes the job runnable at once. A function that throws
  /// is reported to the error log and the output event completes failed with
  /// its error; when the input failed the function does not run and the
  /// output completes failed with the input's error. An input whose queue
  /// stopped is failed with the queue's reason.
  void add(Debug::Argument<const char*> name, std::function<void()> function,
           Graph::EventPtr input, Graph::EventPtr output);

private:
  struct Job {
    /// Empty: a free slot.
    std::function<void()> function;
    Graph::EventPtr input;
    Graph::EventPtr output;
  };

  void work();
  /// Moves the incoming jobs into free slots, then at the end.
  void takeIncoming();
  static void run(Job& job) noexcept;
  /// Whether `job` may run now; `checkStops` also fails an input whose
  /// producing queue has stopped (so the job runs, to fail its output).
  static bool isRunnable(const Job& job, bool checkStops) noexcept;

  ByteSpinLock incomingLock;
  /// Serializes scanning; jobs run outside it.
  std::mutex workerMutex;
  std::vector<Job> working;
  std::vector<Job> incoming;
  std::atomic<std::uint8_t> stop{0};
  std::vector<std::thread> workers;
};

} // namespace quorvane
