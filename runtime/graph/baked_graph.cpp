#include "graph/baked_graph.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>

#include "foundation/handle_store.h"
#include "foundation/write_prefetch.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "graph/stream_lowering.h"

namespace quorvane::Template {

namespace {

using quorvane::Graph::EventPtr;
using quorvane::Graph::NodePtr;
using SchedulerNode = quorvane::Graph::Node;
using SchedulerEvent = quorvane::Graph::Event;

/// Another reference to a copy made by the running launch. Until the
/// launch's work is enqueued its copies are this thread's alone: their
/// counts need no read-modify-write.
NodePtr privateReference(SchedulerNode* copy) noexcept {
  copy->refCount.store(copy->refCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return NodePtr(copy, quorvane::adoptReference);
}

/// Drops the reference `copies` holds on a copy, privately as
/// `privateReference` adds one, unless it is the last.
void dropPrivateReference(NodePtr& copy) noexcept {
  SchedulerNode* node = copy.get();
  if (!node) return;
  const std::uint64_t count = node->refCount.load(std::memory_order_relaxed);
  if (count == 1) {
    copy.reset();
    return;
  }
  node->refCount.store(count - 1, std::memory_order_relaxed);
  (void)copy.detach();
}

/// How many copies ahead the registers' drops ask for a copy's count.
constexpr std::size_t dropDistance = 8;

/// The launching thread's registers, kept with their capacity between
/// launches. Node registers are plain pointers: template nodes live as long
/// as the bake, and each copy is held by `copies` until the launch's work
/// holds it, so loading a node costs no reference count traffic.
struct Registers {
  std::vector<SchedulerNode*> nodes;
  std::vector<NodePtr> copies;
  std::vector<EventPtr> events;
  void clear() noexcept {
    nodes.clear();
    // A large launch's first copies left the cache long ago: each count is
    // asked for a few drops ahead.
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (i + dropDistance < copies.size() && copies[i + dropDistance]) prefetchForWrite(copies[i + dropDistance].get());
      dropPrivateReference(copies[i]);
    }
    copies.clear();
    events.clear();
  }
};

/// The calling thread's registers. Out of line: inlined, every use of a
/// thread-local of a shared library is a call to find it again, and the
/// compiler repeats that call inside the program loop.
[[gnu::noinline]] Registers& threadRegisters() noexcept {
  thread_local Registers registers;
  return registers;
}

/// Empties the registers however the launch ends.
struct RegistersScope {
  Registers& own;
  ~RegistersScope() { own.clear(); }
};

} // namespace

/// Compiles the template web. Walks dependencies with its own stack, so a
/// long chain of template nodes costs heap, not call depth, and emits each
/// node once all its dependencies are emitted: a launch then makes its
/// copies in an order of dependencies first, as the graph's nodes were made,
/// and finds every dependency's copy among the few it made last instead of
/// one it made a long chain ago. The same walk drops the completion events
/// that nothing but their own node refers to, so signal-backed events
/// remain only where something waits for them.
class BakedGraph::Compiler {
public:
  /// The node table and program are sized once for about `nodeCount`
  /// scheduler nodes and `dependencyCount` edges between them: growing them
  /// through a large graph reallocates each about twenty times. Events are
  /// fewer (only those waited for are kept).
  Compiler(StreamWork& work, std::size_t nodeCount, std::size_t dependencyCount, std::vector<BakedOp>& program,
           std::vector<SchedulerNode*>& copySources, quorvane::Graph::OrderedNodeRelease& releaseOrder)
      : work(work), program(program), copySources(copySources), releaseOrder(releaseOrder) {
    opened.reserve(nodeCount);
    copySources.reserve(nodeCount);
    releaseOrder.reserve(nodeCount);
    // A load and a copy per node, an op per edge, and a few events besides.
    program.reserve(3 * nodeCount + dependencyCount);
  }

  void compile() {
    nextNode = work.nodeCount;
    for (std::uint32_t k = 0; k < work.nodeCount; ++k) {
      SchedulerNode* node = work.nodes[k].get();
      if (!copyOf(node)) compileNode(node);
      setField(BakedOp::SubmitNode, node);
    }
    setField(BakedOp::SetEntry, work.entry);
    setField(BakedOp::SetExit, work.exit.get());
    setField(BakedOp::SetSideEntryA, work.stagingHead);
    setField(BakedOp::SetSideExitA, work.stagingTail.get());
    setField(BakedOp::SetSideEntryB, work.pinningHead);
    setField(BakedOp::SetSideExitB, work.pinningTail.get());
    markLastEventReads();
    markAdoptedCopies();
  }

private:
  /// No copy register yet: the walk reached the node but has not emitted it.
  static constexpr std::uint64_t unemitted = UINT64_MAX;

  /// A node the walk reached, with the register of its copy.
  struct Opened {
    const SchedulerNode* node;
    std::uint64_t copy;
  };

  /// A node whose dependencies the walk is going through.
  struct Frame {
    SchedulerNode* node;
    std::size_t next;
  };

  /// Flags (c = 1) the op that reads each event register last, when it sets
  /// a node's event or adds an event dependency: a launch moves the event
  /// there instead of taking one more reference and dropping the register's.
  void markLastEventReads() {
    std::vector<bool> read(nextEvent, false);
    for (auto op = program.rbegin(); op != program.rend(); ++op) {
      switch (op->opcode) {
      case BakedOp::SetNodeEvent:
      case BakedOp::AddEventDependency:
        if (!read[op->a]) op->c = 1;
        read[op->a] = true;
        break;
      case BakedOp::TranslateEvent:
      case BakedOp::SetHostEvent:
        read[op->a] = true;
        break;
      default:
        break;
      }
    }
  }

  /// Gives the first op that takes a reference on each copy (c = the
  /// copy's index + 1) the reference the launch's pool batch holds on it:
  /// the launch moves that one over instead of adding one and dropping the
  /// batch's at the end. Any one such op will do; later ones add their own.
  void markAdoptedCopies() {
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> copyOfRegister(nextNode, none);
    std::uint64_t nextRegister = work.nodeCount;
    std::uint32_t copies = 0;
    for (BakedOp& op : program) {
      switch (op.opcode) {
      case BakedOp::CopyNode:
        copyOfRegister[nextRegister++] = copies++;
        break;
      case BakedOp::LoadTemplateNode:
        ++nextRegister;
        break;
      case BakedOp::AddNodeDependency:
      case BakedOp::SetExit:
      case BakedOp::SetSideExitA:
      case BakedOp::SetSideExitB:
      case BakedOp::SubmitNode:
        if (copyOfRegister[op.a] != none) {
          op.c = copyOfRegister[op.a] + 1;
          copyOfRegister[op.a] = none;
        }
        break;
      default:
        break;
      }
    }
  }

  std::uint64_t emit(std::uint32_t opcode, std::uint64_t a = 0, std::uint64_t b = 0, std::uint32_t c = 0) {
    // Registers and indices stay far below 2^32: each stands for a node,
    // an event or an edge held in memory.
    program.push_back({opcode, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), c});
    switch (opcode) {
    case BakedOp::CopyNode:
    case BakedOp::LoadTemplateNode:
      return nextNode++;
    case BakedOp::LoadDependencyEvent:
    case BakedOp::LoadNodeEvent:
    case BakedOp::TranslateEvent:
    case BakedOp::LoadHostEvent:
      return nextEvent++;
    default:
      return 0;
    }
  }

  void setField(std::uint32_t opcode, const SchedulerNode* node) {
    if (!node) return;
    const std::uint64_t* copied = copyOf(node);
    if (!copied || *copied == unemitted) throw std::out_of_range("map::at");
    emit(opcode, *copied);
  }

  std::uint64_t eventRegister(const SchedulerEvent* event, std::uint64_t source, std::uint32_t index, bool host) {
    auto found = events.find(event);
    if (found != events.end()) return found->second;
    std::uint64_t loaded = host ? emit(BakedOp::LoadHostEvent, source, 0, index)
                                : emit(BakedOp::LoadDependencyEvent, source, index);
    std::uint64_t translated = emit(BakedOp::TranslateEvent, loaded);
    events[event] = translated;
    return translated;
  }

  void open(SchedulerNode* node) {
    node->walkIndex = static_cast<std::uint32_t>(opened.size() + 1);
    opened.push_back({node, unemitted});
    stack.push_back({node, 0});
  }

  /// Emits `node`, whose node dependencies all have their copies: the copy
  /// with its dependencies in the template's order, then its completion
  /// event and host events.
  void emitNode(SchedulerNode& node) {
    const std::uint64_t source = emit(BakedOp::LoadTemplateNode, copySources.size());
    copySources.push_back(&node);
    const std::uint64_t copy = emit(BakedOp::CopyNode, source);
    opened[node.walkIndex - 1].copy = copy;
    releaseOrder.add(&node);
    const auto& dependencies = node.dependencies;
    for (std::size_t i = 0; i < dependencies.size(); ++i) {
      const quorvane::Graph::Dependency& dependency = dependencies[i];
      if (dependency.node) {
        // Unemitted only on a cycle, which lowering never makes.
        const std::uint64_t* copied = copyOf(dependency.node.get());
        if (!copied || *copied == unemitted) throw std::logic_error("dependency cycle among scheduler nodes");
        emit(BakedOp::AddNodeDependency, *copied, copy);
      } else if (dependency.event && dependency.event->refCount.load(std::memory_order_relaxed) > 1) {
        // An event only this list holds can never complete elsewhere.
        emit(BakedOp::AddEventDependency,
             eventRegister(dependency.event.get(), source, static_cast<std::uint32_t>(i), false), copy);
      }
    }
    if (node.event) {
      // An event that ends an operation or holds its dependents back says
      // more than that the node is done.
      bool needed = node.event->refCount.load(std::memory_order_relaxed) >= 2 || &node == work.exit.get() ||
                    &node == work.stagingTail.get() || &node == work.pinningTail.get() ||
                    node.event->endsOperation() || node.event->holdsDependents();
      if (!needed) {
        node.event.reset();
      } else {
        auto found = events.find(node.event.get());
        std::uint64_t event;
        if (found != events.end()) {
          event = found->second;
        } else {
          std::uint64_t loaded = emit(BakedOp::LoadNodeEvent, source);
          event = emit(BakedOp::TranslateEvent, loaded);
          events[node.event.get()] = event;
        }
        emit(BakedOp::SetNodeEvent, event, copy);
      }
    }
    if (const auto* host = std::get_if<quorvane::Graph::HostNodeInfo>(&node.payload))
      for (std::uint32_t j = 0; j < host->eventCount; ++j)
        if (host->events[j])
          emit(BakedOp::SetHostEvent, eventRegister(host->events[j].get(), source, j, true), copy, j);
  }

  /// Emits `root` and every node behind it not yet reached, each after its
  /// dependencies.
  void compileNode(SchedulerNode* root) {
    open(root);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto& dependencies = frame.node->dependencies;
      SchedulerNode* next = nullptr;
      while (!next && frame.next < dependencies.size()) {
        SchedulerNode* dependency = dependencies[frame.next++].node.get();
        if (dependency && !copyOf(dependency)) next = dependency;
      }
      if (next) {
        open(next);
        continue;
      }
      SchedulerNode* done = frame.node;
      stack.pop_back();
      emitNode(*done);
    }
  }

  /// The entry of `node` in `opened`; null before the walk reaches it. The
  /// node's walk index names its entry, and the entry's node confirms it,
  /// so an index left by another walk is never taken for ours.
  const std::uint64_t* copyOf(const SchedulerNode* node) const {
    const std::uint32_t index = node->walkIndex;
    if (index == 0 || index > opened.size() || opened[index - 1].node != node) return nullptr;
    return &opened[index - 1].copy;
  }

  StreamWork& work;
  std::vector<BakedOp>& program;
  std::vector<SchedulerNode*>& copySources;
  quorvane::Graph::OrderedNodeRelease& releaseOrder;
  /// Nodes in the order the walk reached them; numbered through their walk
  /// index rather than hashed by address, whose table a large graph spreads
  /// over megabytes of random lookups.
  std::vector<Opened> opened;
  llvm::DenseMap<const SchedulerEvent*, std::uint64_t> events;
  llvm::SmallVector<Frame, 64> stack;
  std::uint64_t nextNode = 0;
  std::uint64_t nextEvent = 0;
};

BakedGraph::BakedGraph(LoweredGraph&& lowered) : lowered(std::move(lowered)) {
  Compiler compiler(this->lowered.work, this->lowered.schedulerNodeCount, this->lowered.schedulerDependencyCount,
                    program, copySources, releaseOrder);
  compiler.compile();
}

namespace {

/// Copies taken ahead of the one being filled: their lines are asked for
/// now, so that the misses on nodes last written by the thread that
/// released them overlap instead of stalling each copy in turn.
constexpr std::size_t prefetchDistance = 8;

void prefetchNode(const SchedulerNode* node) noexcept { prefetchObjectForWrite(node, sizeof(SchedulerNode)); }

/// Template nodes read ahead of the copy being filled. A large bake's
/// template nodes lie anywhere in the heap.
constexpr std::size_t sourceDistance = 8;

void prefetchSource(const SchedulerNode* node) noexcept {
  const auto* bytes = reinterpret_cast<const char*>(node);
  for (std::size_t offset = 0; offset < sizeof(SchedulerNode); offset += 64)
    __builtin_prefetch(bytes + offset);
}

/// Gives the pooled `copy` the template's payload and device; dependencies
/// and events are the program's to set.
void copyNode(SchedulerNode* copy, const SchedulerNode& source) {
  if (const auto* host = std::get_if<quorvane::Graph::HostNodeInfo>(&source.payload)) {
    quorvane::Graph::HostNodeInfo& info = copy->makeHost();
    info.function = host->function;
    info.eventCount = host->eventCount;
  } else if (const auto* kernel = std::get_if<quorvane::Graph::KernelNodeInfo>(&source.payload)) {
    // Pooled nodes come back cleared. The commonest payload is placed as
    // its own type: assigning the whole variant goes through a copy of it.
    copy->payload.emplace<quorvane::Graph::KernelNodeInfo>(*kernel);
  } else {
    copy->payload = source.payload;
  }
  copy->device = source.device;
}

EventPtr freshEvent(quorvane::Graph::Scheduler& scheduler, const SchedulerEvent& source) {
  EventPtr event = scheduler.getEvent();
  __atomic_store_n(event->value, __atomic_load_n(source.value, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
  event->producer.store(nullptr, std::memory_order_relaxed);
  event->flags.store(source.flags.load(std::memory_order_relaxed) &
                         (SchedulerEvent::timingFlag | SchedulerEvent::holdsDependentsFlag),
                     std::memory_order_relaxed);
  event->start.store(0, std::memory_order_relaxed);
  event->end.store(0, std::memory_order_relaxed);
  if (const auto& failures = source.failuresReportedTo())
    event->reportsTo(failures);
  else if (source.endsOperation())
    event->markOperationEnd();
  return event;
}

} // namespace

StreamWork BakedGraph::instantiate(quorvane::Graph::Scheduler& scheduler, Stream* stream) const {
  // Read from the stream at the first record.
  TrapSources recordTraps;
  bool recordTrapsRead = false;
  TrapSources waitedTraps;
  // Event nodes borrow their events: one destroyed since is refused before
  // any event is bound.
  for (const EventTable* table : {&lowered.recordedEvents, &lowered.waitedEvents})
    for (const auto& entry : *table)
      if (!isLiveHandle(entry.second.object, HandleKind::event)) refuseHandle("event", HandleKind::event);
  Registers& own = threadRegisters();
  RegistersScope scope{own};
  std::vector<SchedulerNode*>& nodes = own.nodes;
  std::vector<NodePtr>& copies = own.copies;
  std::vector<EventPtr>& events = own.events;
  const StreamWork& work = lowered.work;
  for (std::uint32_t k = 0; k < work.nodeCount; ++k)
    nodes.push_back(work.nodes[k].get());
  // Every copy is taken from the pool up front, so that the copies ahead of
  // the one being filled can be asked for.
  copies.resize(copySources.size());
  scheduler.getNodes(copies);
  for (std::size_t i = 0; i < std::min(prefetchDistance, copies.size()); ++i)
    prefetchNode(copies[i].get());
  std::size_t nextCopy = 0;
  // The reference an op puts in the launch's work: the pool batch's own
  // where the program says so, otherwise one more.
  auto reference = [&](const BakedOp& op) {
    return op.c ? std::move(copies[op.c - 1]) : privateReference(nodes[op.a]);
  };
  StreamWork result;
  for (const BakedOp& op : program) {
    switch (op.opcode) {
    case BakedOp::LoadTemplateNode:
      nodes.push_back(copySources[op.a]);
      break;
    case BakedOp::LoadDependencyEvent:
      events.push_back(nodes[op.a]->dependencies[op.b].event);
      break;
    case BakedOp::LoadNodeEvent:
      events.push_back(nodes[op.a]->event);
      break;
    case BakedOp::CopyNode: {
      if (nextCopy + prefetchDistance < copies.size()) prefetchNode(copies[nextCopy + prefetchDistance].get());
      if (nextCopy + sourceDistance < copySources.size()) prefetchSource(copySources[nextCopy + sourceDistance]);
      SchedulerNode* copy = copies[nextCopy++].get();
      copyNode(copy, *nodes[op.a]);
      nodes.push_back(copy);
      break;
    }
    case BakedOp::TranslateEvent: {
      const SchedulerEvent* source = events[op.a].get();
      if (auto recorded = lowered.recordedEvents.find(source); recorded != lowered.recordedEvents.end()) {
        EventPtr fresh = freshEvent(scheduler, *source);
        if (stream && !recordTrapsRead) {
          stream->appendTrapSources(recordTraps);
          recordTrapsRead = true;
        }
        installRecordedEvent(recorded->second.object, scheduler, fresh, recordTraps);
        events.push_back(std::move(fresh));
      } else if (auto waited = lowered.waitedEvents.find(source); waited != lowered.waitedEvents.end()) {
        events.push_back(currentEventOf(waited->second.object, scheduler, waitedTraps));
      } else {
        EventPtr fresh = freshEvent(scheduler, *source);
        if (stream && lowered.waitExits.count(source)) fresh->reportsTo(stream->getFailures());
        events.push_back(std::move(fresh));
      }
      break;
    }
    case BakedOp::AddNodeDependency:
      // Built in place: a temporary entry would cost a release of each
      // pointer it gave up.
      nodes[op.b]->dependencies.emplace_back(reference(op), nullptr);
      break;
    case BakedOp::AddEventDependency:
      if (op.c)
        nodes[op.b]->dependencies.emplace_back(nullptr, std::move(events[op.a]));
      else
        nodes[op.b]->dependencies.emplace_back(nullptr, events[op.a]);
      break;
    case BakedOp::SetNodeEvent:
      if (op.c)
        nodes[op.b]->event = std::move(events[op.a]);
      else
        nodes[op.b]->event = events[op.a];
      break;
    case BakedOp::SetEntry:
      result.entry = nodes[op.a];
      break;
    case BakedOp::SetExit:
      result.exit = reference(op);
      break;
    case BakedOp::SetSideEntryA:
      result.stagingHead = nodes[op.a];
      break;
    case BakedOp::SetSideExitA:
      result.stagingTail = reference(op);
      break;
    case BakedOp::SetSideEntryB:
      result.pinningHead = nodes[op.a];
      break;
    case BakedOp::SetSideExitB:
      result.pinningTail = reference(op);
      break;
    case BakedOp::SubmitNode:
      result.addNode(reference(op));
      break;
    case BakedOp::LoadHostEvent:
      events.push_back(std::get<quorvane::Graph::HostNodeInfo>(nodes[op.a]->payload).events[op.c]);
      break;
    case BakedOp::SetHostEvent:
      std::get<quorvane::Graph::HostNodeInfo>(nodes[op.b]->payload).events[op.c] = events[op.a];
      break;
    }
  }
  if (stream) stream->followTrapsOf(waitedTraps);
  result.keepAlive = work.keepAlive;
  result.waitForPinning = work.waitForPinning;
  return result;
}

} // namespace quorvane::Template
