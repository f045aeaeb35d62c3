// A wait for an event that is expected to stay pending for a while.
#pragma once

#include "engine/event.h"

namespace quorvane::Graph {

/// Returns once `event` is done, as `Event::wait` does (a stopped producing
/// queue completes it as failed), but blocks after a short spin and a few
/// yields: where the wait is long, thousands of yields only take the CPU from
/// the threads that would end it.
void blockOnEvent(const Event& event);

} // namespace quorvane::Graph
