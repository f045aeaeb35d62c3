// How stream and event waits learn that the work they waited for failed.
#pragma once

#include "engine/event.h"

namespace quorvane::Graph {

/// Throws the failure of a done event; returns when the work succeeded.
/// Every synchronize, query and event wait of the stream API reads the
/// outcome of completed work through this one function.
inline void throwIfFailed(const Event& event) { event.throwIfFailed(); }

/// Whether a done event's work failed.
inline bool hasFailed(const Event& event) { return event.failure() != nullptr; }

/// Waits for the event, then throws its failure.
inline void waitForSuccess(const Event& event) { event.waitForSuccess(); }

} // namespace quorvane::Graph
