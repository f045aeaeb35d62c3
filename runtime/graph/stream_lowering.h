// The stream operations that graph nodes lower through.
#pragma once

#include <quorvane/export.h>

#include "engine/trap_sources.h"
#include "graph/lowered_graph.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

/// One host node calling `function` (or nothing), without the completion
/// event a stream's host work carries: in a bake only the graph's exit and
/// what something waits for need one, and lowering gives those theirs.
QUORVANE_EXPORT StreamWork lowerHostWork(const LoweringTarget& target, quorvane::Graph::HostFunction function = {});
QUORVANE_EXPORT StreamWork lowerKernelLaunch(const LoweringTarget& target, const KernelNode& node);
QUORVANE_EXPORT StreamWork lowerDeviceCopy(const LoweringTarget& target, const CopyNode& node);
QUORVANE_EXPORT StreamWork lowerFill(const LoweringTarget& target, const FillNode& node);
QUORVANE_EXPORT StreamWork lowerEventRecord(const LoweringTarget& target, const EventRecordNode& node, LoweredGraph& lowered);
QUORVANE_EXPORT StreamWork lowerEventWait(const LoweringTarget& target, const EventWaitNode& node, LoweredGraph& lowered);

} // namespace quorvane::Template

namespace quorvane::Template {

/// At launch: `event` becomes the event object's current event, whose waits
/// report the traps of `traps` (those of the launching stream); an
/// interprocess event publishes it through its shared block instead, as a
/// record on a stream does.
QUORVANE_EXPORT void installRecordedEvent(CUevent_st* object, quorvane::Graph::Scheduler& scheduler,
                                          const quorvane::Graph::EventPtr& event,
                                          std::span<const quorvane::TrapSource> traps);
/// At launch: the event object's current event, its trap sources appended
/// to `traps`; for an interprocess event, the completion of a wait on its
/// shared block's current slot (null when nothing is pending).
QUORVANE_EXPORT quorvane::Graph::EventPtr currentEventOf(CUevent_st* object, quorvane::Graph::Scheduler& scheduler,
                                                         quorvane::TrapSources& traps);

} // namespace quorvane::Template
