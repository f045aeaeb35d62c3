// The stream operations that graph nodes lower through.
#pragma once

#include <quorvane/export.h>

#include "graph/lowered_graph.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

QUORVANE_EXPORT StreamWork lowerKernelLaunch(const LoweringTarget& target, const KernelNode& node);
QUORVANE_EXPORT StreamWork lowerDeviceCopy(const LoweringTarget& target, const CopyNode& node);
QUORVANE_EXPORT StreamWork lowerFill(const LoweringTarget& target, const FillNode& node);
QUORVANE_EXPORT StreamWork lowerEventRecord(const LoweringTarget& target, const EventRecordNode& node, LoweredGraph& lowered);
QUORVANE_EXPORT StreamWork lowerEventWait(const LoweringTarget& target, const EventWaitNode& node, LoweredGraph& lowered);

} // namespace quorvane::Template

namespace quorvane::Template {

/// At launch: `event` becomes the event object's current event.
QUORVANE_EXPORT void installRecordedEvent(CUevent_st* object, const quorvane::Graph::EventPtr& event);
/// At launch: the event object's current event.
QUORVANE_EXPORT quorvane::Graph::EventPtr currentEventOf(CUevent_st* object);

} // namespace quorvane::Template
