// Which queue of a device, or which host queue, a node goes to.
#pragma once

#include <span>

#include "engine/dispatch_context.h"
#include "engine/event.h"

namespace quorvane::Graph {

class ComputeQueue;
class DmaQueue;
class HostQueue;

/// The requested queue; else the only one; else the producer of one of the
/// first four wait events when it is among `queues` (so the wait costs no
/// barrier); else the least-filled queue, ties to the lower one. Recorded as
/// touched. Null when the device has no compute queue and none was requested.
ComputeQueue* selectComputeQueue(DispatchContext& context, std::span<ComputeQueue* const> queues,
                                 ComputeQueue* requested, std::span<const EventPtr> waits);

/// As above, with round robin in place of the fill level.
DmaQueue* selectDmaQueue(DispatchContext& context, std::span<DmaQueue* const> queues,
                         DmaQueue* requested, std::span<const EventPtr> waits);

/// As above over the library context's host queues.
HostQueue* selectHostQueue(DispatchContext& context, std::span<HostQueue* const> queues,
                           HostQueue* requested, std::span<const EventPtr> waits);

/// Records a queue written in this cycle, once.
void touchComputeQueue(DispatchContext& context, ComputeQueue* queue);
void touchDmaQueue(DispatchContext& context, DmaQueue* queue);
void touchHostQueue(DispatchContext& context, HostQueue* queue);

} // namespace quorvane::Graph
