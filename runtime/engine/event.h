// The pooled completion event: one HSA signal for the event's whole life.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <quorvane/export.h>
#include <veldo/exception.h>

#include "foundation/hsa_signal.h"
#include "foundation/ref_count_object_pool.h"
#include "engine/failure_record.h"

namespace quorvane::Graph {

class Queue;
class StreamFailures;

/// Completes one piece of scheduled work. The value is 1 or more while the
/// work is pending and below 1 once it is done; it is armed with 1 and brought
/// to 0 by the AQL packet processor, an SDMA atomic or a host store. Events are
/// recycled through their pool, so creating one in steady state costs no HSA
/// call; the signal is destroyed only with the pool.
///
/// Done is not the same as succeeded: work that could not be done (its
/// placement or host function threw, its engine stopped, or work it depends
/// on failed) completes its event failed. The failure is written before the
/// value drops, so whoever sees the event done also sees its failure.
/// Waiters that need the work's result use `waitForSuccess`.
///
/// The last event of a stream's operation reports to its stream
/// (`reportsTo`): work behind it waits for it but does not take on its
/// failure, which the stream reports instead. Inside an operation a failure
/// passes on to the work that depends on it.
///
/// The signal record comes first: packet writers take the signal and the value
/// address straight from the head of the event. Each event starts a cache line
/// of its own: events pass between threads, and neighbours must not contend.
class QUORVANE_EXPORT __attribute__((aligned(64))) Event : public HsaSignalRecord {
public:
  /// `flags` bit: start and end times must be available once the event is done.
  static constexpr std::uint8_t timingFlag = 1;
  /// `flags` bit: a failed completion has claimed the event (at most one does).
  static constexpr std::uint8_t failingFlag = 2;
  /// `flags` bit: device work that depends on the event is placed only once
  /// it is done, so that its failure fails that work. Placed while the event
  /// is pending, the work would run whatever became of it: a device queue
  /// waits only for the signal's value. For work that must not run after a
  /// failure (a copy after the pin of its pages), at the price of a later
  /// start. Set after `arm`.
  static constexpr std::uint8_t holdsDependentsFlag = 4;

  /// Creates the signal (value 0, any consumer). Code 999 when HSA refuses.
  Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  /// Destroys the signal; a failure cannot be reported from here and is
  /// dropped.
  ~Event();

  /// Makes the event pending for a new use: value 1 first, so that a reader
  /// never sees the new fields with the old completion, then the fields.
  void arm() noexcept;

  /// Called by the pool when the last reference goes: a failure belongs to
  /// the work that failed, and a user that sets the fields itself instead of
  /// arming (a graph copying its template's event) must not inherit it.
  void recycle() noexcept {
    failureRecord.reset();
    failureSink.reset();
    operationEnd = 0;
  }

  /// Makes this the last event of an operation of the stream that owns
  /// `failures`: a failed completion puts its failure there, and work that
  /// waits for the event runs all the same. Set before the event is handed
  /// to the scheduler; dropped by `arm`.
  void reportsTo(std::shared_ptr<StreamFailures> failures) noexcept {
    failureSink = std::move(failures);
    operationEnd = 1;
  }
  /// Makes this the end of an operation outside streams: work that waits
  /// for it runs whatever became of it; its failure reaches only those that
  /// read it. Set before the event is handed to the scheduler.
  void markOperationEnd() noexcept { operationEnd = 1; }
  bool endsOperation() const noexcept { return operationEnd != 0; }
  /// The failures `reportsTo` named; null when it was not called.
  const std::shared_ptr<StreamFailures>& failuresReportedTo() const noexcept { return failureSink; }

  hsa_signal_value_t getValue() const noexcept { return readHsaSignal(*this); }
  bool isDone() const noexcept { return getValue() < 1; }
  bool isTimed() const noexcept { return (flags.load(std::memory_order_relaxed) & timingFlag) != 0; }
  bool holdsDependents() const noexcept {
    return (flags.load(std::memory_order_relaxed) & holdsDependentsFlag) != 0;
  }

  /// Completes the event from the host: a store of 0 with release order,
  /// after any end time has been written, that wakes blocked waiters.
  void completeOnHost() noexcept { completeHsaSignal(*this, 0); }

  /// Completes the event as failed with `failure` unless it is done or
  /// another failed completion came first; true when this one took it. Only
  /// the event's completer calls it; for a queue whose engine stopped, the
  /// scheduler, once the work the event follows has ended.
  bool completeFailed(Failure failure) noexcept;
  /// The same with a new failure record (`message` is copied, not a format).
  bool completeFailed(cudaError code, const char* message) noexcept;

  /// The failure of a done event; null while pending or when it succeeded.
  const veldo::ErrorCodeException<cudaError>* failure() const noexcept {
    return isDone() ? failureRecord.get() : nullptr;
  }
  /// The failure that work depending on this event takes on: none behind
  /// the end of a stream's operation (its stream reports it), else
  /// `failure()`.
  const veldo::ErrorCodeException<cudaError>* failureToInherit() const noexcept {
    return operationEnd ? nullptr : failure();
  }
  /// The shared record, for failing dependents with the same error.
  const Failure& getFailure() const noexcept { return failureRecord; }
  /// What a wait on this done event from another operation takes: its own
  /// failure, else at the end of a stream's operation the first failure its
  /// stream has not reported yet (left with the stream: of the two, the
  /// first to report it does); null when there is neither or the event is
  /// pending.
  Failure failureForWaiters() const noexcept;

  /// Returns once the event is done: spins, yields, then blocks in HSA. An
  /// event of an engine that stopped is failed by the scheduler, after the
  /// work before it (so no waiter hangs on an engine that is gone, nor
  /// returns while earlier work still runs).
  void wait() const;
  /// Waits, then throws the failure if the work failed.
  void waitForSuccess() const;
  /// The failure a wait on this done event reports: its own, or at the end
  /// of a stream's operation the first failure of its stream not reported
  /// yet (its own among them), which counts as reported then. Null when
  /// there is none or the event is pending.
  Failure takeFailureForWaiters() const noexcept;
  /// Throws the failure of a done event (`takeFailureForWaiters`); returns
  /// when there is none.
  void throwIfFailed() const;

  /// The queue that will complete the event; null while no queue took it.
  std::atomic<Queue*> producer{nullptr};
  std::atomic<std::uint8_t> flags{0};
  /// Host timestamps (HSA system clock ticks), written by host-side
  /// completion only.
  std::atomic<std::uint64_t> start{0};
  std::atomic<std::uint64_t> end{0};

  std::atomic<std::uint64_t> refCount{0};
  RefCountObjectPool<Event>* pool = nullptr;

private:
  /// Written by the failed completion before the value drops; dropped by arm.
  Failure failureRecord;
  /// The failures of the stream whose operation this event ends; null for
  /// every other event.
  std::shared_ptr<StreamFailures> failureSink;
  /// Ends an operation (see `reportsTo`, `markOperationEnd`).
  std::uint8_t operationEnd = 0;
};

using EventPool = RefCountObjectPool<Event>;
using EventPtr = EventPool::Ptr;

/// A failure record with `code` and `message` (copied), never null: when
/// memory runs out, a shared "out of memory" record stands in.
QUORVANE_EXPORT Failure makeFailure(cudaError code, const char* message) noexcept;

/// The first failure among `events` that work depending on them takes on
/// (null entries, pending events and the ends of stream operations are
/// skipped); null when there is none.
template <class Range>
const Failure* firstFailureToInherit(const Range& events) noexcept {
  for (const EventPtr& event : events)
    if (event && event->failureToInherit()) return &event->getFailure();
  return nullptr;
}

} // namespace quorvane::Graph
