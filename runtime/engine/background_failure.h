// Failures on the engine's own threads (scheduler, host queues, pools).
#pragma once

#include "engine/event.h"

namespace quorvane::Graph {

/// Records the exception being handled in the error log under `where` and
/// returns it as a failure record, for the events of the work that failed:
/// nothing above these threads could catch it, and letting it escape would
/// end the process. An error code of the runtime keeps its code; anything
/// else is 999 (2 for memory). Call only inside a catch block.
Failure reportBackgroundFailure(const char* where) noexcept;

/// Records a failure found without an exception (a stopped engine) in the
/// error log under `where`.
void reportFailure(const char* where, const veldo::Exception& failure) noexcept;

} // namespace quorvane::Graph
