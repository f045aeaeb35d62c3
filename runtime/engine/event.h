// The pooled completion event: one HSA signal for the event's whole life.
#pragma once

#include <atomic>
#include <cstdint>

#include <quorvane/export.h>

#include "core/hsa_signal.h"
#include "core/ref_count_object_pool.h"

namespace quorvane::Graph {

class Queue;

/// Completes one piece of scheduled work. The value is 1 or more while the
/// work is pending and below 1 once it is done; it is armed with 1 and brought
/// to 0 by the AQL packet processor, an SDMA atomic or a host store. Events are
/// recycled through their pool, so creating one in steady state costs no HSA
/// call; the signal is destroyed only with the pool.
///
/// The signal record comes first: packet writers take the signal and the value
/// address straight from the head of the event.
class QUORVANE_EXPORT Event : public HsaSignalRecord {
public:
  /// `flags` bit: start and end times must be available once the event is done.
  static constexpr std::uint8_t timingFlag = 1;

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

  hsa_signal_value_t getValue() const noexcept { return readHsaSignal(*this); }
  bool isDone() const noexcept { return getValue() < 1; }
  bool isTimed() const noexcept { return (flags.load(std::memory_order_relaxed) & timingFlag) != 0; }

  /// Completes the event from the host: a plain store of 0 with release
  /// order, after any end time has been written.
  void completeOnHost() noexcept { storeHsaSignal(*this, 0); }

  /// Returns once the event is done: spins, yields, then blocks in HSA.
  void wait() const { waitHsaSignal(*this, 0); }

  /// The queue that will complete the event; null while no queue took it.
  std::atomic<Queue*> producer{nullptr};
  std::atomic<std::uint8_t> flags{0};
  /// Host timestamps (HSA system clock ticks), written by host-side
  /// completion only.
  std::atomic<std::uint64_t> start{0};
  std::atomic<std::uint64_t> end{0};

  std::atomic<std::uint64_t> refCount{0};
  RefCountObjectPool<Event>* pool = nullptr;
};

using EventPool = RefCountObjectPool<Event>;
using EventPtr = EventPool::Ptr;

} // namespace quorvane::Graph
