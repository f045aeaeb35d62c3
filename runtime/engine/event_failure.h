// How stream and event waits learn that the work they waited for failed.
#pragma once

#include "engine/event.h"

namespace quorvane::Graph {

/// Throws the failure of a done event; returns when the work succeeded.
/// The event waits of the stream API read the outcome of completed work
/// through this one function: the end of a stream's operation gives the
/// failure its stream has not reported yet.
inline void throwIfFailed(const Event& event) { event.throwIfFailed(); }

/// Whether a done event's work failed.
inline bool hasFailed(const Event& event) { return event.failure() != nullptr; }

/// Whether `throwIfFailed` may throw for the done event: it failed, or it
/// ends a stream's operation, whose stream may hold a failure.
inline bool mayReportFailure(const Event& event) { return event.failure() || event.endsOperation(); }

/// Waits for the event, then throws its failure.
inline void waitForSuccess(const Event& event) { event.waitForSuccess(); }

/// The first failure a wait for the done `events` reports, given `first`,
/// the failure found before them (null when none was). Every event's is
/// taken, as the report covers them all; of several, the first is reported.
template <class Range>
Failure takeFirstFailure(Failure first, const Range& events) noexcept {
  for (const EventPtr& event : events)
    if (Failure taken = event->takeFailureForWaiters(); taken && !first) first = std::move(taken);
  return first;
}

} // namespace quorvane::Graph
