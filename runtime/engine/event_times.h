// Start and end times of completion events.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "engine/event.h"

namespace quorvane::Graph {

struct EventTimes {
  std::uint64_t startNs = 0;
  std::uint64_t endNs = 0;
  /// The signal value when the times were read.
  std::int64_t value = 0;
};

/// The HSA system clock in ticks. Code 999 "Could not get system timestamp."
QUORVANE_EXPORT std::uint64_t getSystemTimestamp();

/// Ticks per second of the clock behind every event time. Set by whoever
/// owns the library context (the host agent's timestamp frequency); until
/// then the HSA system timestamp frequency, read once.
QUORVANE_EXPORT void setTimestampFrequency(std::uint64_t ticksPerSecond) noexcept;
QUORVANE_EXPORT std::uint64_t getTimestampFrequency();

/// t × 10^9 / frequency with a 128-bit intermediate, truncated.
QUORVANE_EXPORT std::uint64_t ticksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency) noexcept;

/// The event's times in nanoseconds, read by the kind of queue that produced
/// it; meaningful only once the event is done.
QUORVANE_EXPORT EventTimes getEventTimes(const Event& event);

/// Host-side completion of a timed event: the times before the store that
/// makes them visible as done.
inline void stampStart(Event& event) {
  if (event.isTimed()) event.start.store(getSystemTimestamp(), std::memory_order_relaxed);
}
inline void stampEnd(Event& event) {
  if (event.isTimed()) event.end.store(getSystemTimestamp(), std::memory_order_relaxed);
}

} // namespace quorvane::Graph
