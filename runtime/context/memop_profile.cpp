// Records of a stream's copies and fills, for the engine's memory-operation
// hook: the record is taken when the operation is issued (thread, stream,
// shape) and written once it has completed.
#include "engine/memop_profile.h"

#include "context/device.h"
#include "foundation/library_context_access.h"
#include "diag/profile_records.h"
#include "diag/profiler.h"
#include "diag/profiler_output.h"
#include "engine/event_times.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "memory/memory_device.h"

namespace quorvane {
namespace {

using MemOp = Profile::v0::Records::MemOp;

Profiler* memOpProfiler() {
  Profiler* profiler = libraryContext()->profiler;
  return profiler && profiler->profileMemops ? profiler : nullptr;
}

using MemOpWriter = std::function<void(std::uint64_t hostStart, Graph::EventTimes times)>;

/// Completes `record` with its times and hands it to the writer.
template <typename Record>
MemOpWriter timedWriter(Profiler& profiler, Record record, void (ProfilerOutput::*write)(const Record&)) {
  return [&profiler, record, write](std::uint64_t hostStart, Graph::EventTimes times) mutable {
    record.hostStart = hostStart;
    record.gpuStart = times.startNs;
    record.gpuEnd = times.endNs;
    (profiler.output.*write)(record);
  };
}

/// The writer call for the operation, its times still to be filled in.
MemOpWriter memOpWriter(Profiler& profiler, Stream& stream, const MemOpFacts& facts) {
  const auto device = static_cast<std::int32_t>(stream.getDevice()->ordinal);
  const std::uint64_t thread = getProfileThreadIndex();
  if (facts.kind == MemOp::Kind::Fill) {
    ProfiledMemoryFill fill;
    fill.device = device;
    fill.targetIsDevice = facts.destination != nullptr;
    fill.targetDevice = facts.destination ? facts.destination->ordinal : 0;
    fill.implementation = facts.implementation;
    fill.dimensions = facts.dimensions;
    fill.elementWidth = facts.elementWidth;
    fill.size = facts.size;
    fill.streamId = stream.id;
    fill.thread = thread;
    return timedWriter(profiler, fill, &ProfilerOutput::writeMemoryFill);
  }
  ProfiledMemoryCopy copy;
  copy.device = device;
  copy.destinationIsDevice = facts.destination != nullptr;
  copy.destinationDevice = facts.destination ? facts.destination->ordinal : 0;
  copy.sourceIsDevice = facts.source != nullptr;
  copy.sourceDevice = facts.source ? facts.source->ordinal : 0;
  copy.implementation = facts.implementation;
  copy.dimensions = facts.dimensions;
  copy.staged = facts.staged;
  copy.size = facts.size;
  copy.streamId = stream.id;
  copy.thread = thread;
  return timedWriter(profiler, copy, &ProfilerOutput::writeMemoryCopy);
}

} // namespace

void recordMemOpWhenDone(Stream& stream, StreamWork& work, const MemOpFacts& facts, Graph::Node* timed) {
  Profiler* profiler = memOpProfiler();
  if (!profiler || !work.exit) return;
  Graph::NodePtr done = work.exit;
  if (!timed) timed = done.get();
  // Only a device's completion has GPU times; a host step records none.
  const bool onDevice = timed->event && timed->getKind() != Graph::NodeKind::host;
  if (onDevice) timed->event->flags.fetch_or(Graph::Event::timingFlag);
  Graph::Scheduler& scheduler = stream.getScheduler();
  Graph::NodePtr node = scheduler.getNode();
  Graph::HostNodeInfo& host = node->makeHost();
  if (onDevice) {
    host.events[0] = timed->event;
    host.eventCount = 1;
  }
  host.function = [write = memOpWriter(*profiler, stream, facts)](const Graph::HostFnArgs& events) {
    write(0, events.size() ? Graph::getEventTimes(*events[0]) : Graph::EventTimes{});
  };
  node->dependencies.push_back({done, {}});
  node->event = scheduler.getArmedEvent();
  // The record node takes the exit's place, so that synchronizing covers the
  // record too.
  bool listed = false;
  for (std::uint32_t index = 0; index < work.nodeCount; ++index)
    if (work.nodes[index] == done) {
      work.nodes[index] = node;
      listed = true;
    }
  work.exit = node;
  if (!listed) work.addNode(std::move(node));
}

std::function<void()> recordedHostOperation(Stream& stream, const MemOpFacts& facts,
                                            std::function<void()> operation) {
  Profiler* profiler = memOpProfiler();
  if (!profiler) return operation;
  return [operation = std::move(operation), write = memOpWriter(*profiler, stream, facts), profiler] {
    const std::uint64_t start = profiler->output.getNow();
    operation();
    write(start, Graph::EventTimes{});
  };
}

} // namespace quorvane
