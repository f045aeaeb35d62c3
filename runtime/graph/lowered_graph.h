// A graph lowered into one stream work item for one stream.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <map>
#include <set>

#include <cuda.h>

#include "engine/event.h"
#include "engine/stream_work.h"

namespace quorvane::Template {

/// An event made or taken at lowering time, with the event object it
/// belongs to.
struct EventBinding {
  quorvane::Graph::EventPtr event;
  CUevent_st* object = nullptr;
};

/// Keyed by the event's address; holds one reference to each event.
using EventTable = std::map<const quorvane::Graph::Event*, EventBinding>;

/// Moved, never copied.
class QUORVANE_EXPORT LoweredGraph {
public:
  LoweredGraph() = default;
  LoweredGraph(LoweredGraph&&) = default;
  LoweredGraph& operator=(LoweredGraph&&) = default;

  /// The combined work item of the whole graph.
  StreamWork work;
  /// Events completed by event-record nodes.
  EventTable recordedEvents;
  /// Pending events that event-wait nodes wait for.
  EventTable waitedEvents;
  /// The events of the event-wait nodes themselves (their nodes hold them):
  /// a launch makes them report to its stream.
  std::set<const quorvane::Graph::Event*> waitExits;
  /// About the scheduler nodes `work` reaches and the dependencies between
  /// them; they size the bake's tables and program up front.
  std::size_t schedulerNodeCount = 0;
  std::size_t schedulerDependencyCount = 0;
};

} // namespace quorvane::Template
