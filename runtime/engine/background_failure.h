// Failures on the engine's own threads (scheduler, host queues, pools).
#pragma once

namespace quorvane::Graph {

/// Records the exception being handled in the error log under `where`.
/// Nothing above these threads could catch it, and letting it escape would
/// end the process; the caller then completes the work's events so that no
/// waiter hangs. Call only inside a catch block.
void reportBackgroundFailure(const char* where) noexcept;

} // namespace quorvane::Graph
