// A lowered graph compiled into a flat node program: every launch runs the
// program to make fresh pooled nodes and events from the template web.
#pragma once

#include <cstdint>
#include <vector>

#include <quorvane/export.h>

#include "engine/ordered_node_release.h"
#include "graph/lowered_graph.h"

namespace quorvane::Graph {
class Scheduler;
}

namespace quorvane::Template {

/// One instruction; operands are register numbers or indices. Sixteen
/// bytes: a launch reads the whole program, one op per node and edge.
/// LoadTemplateNode loads the template node copy a is made from.
/// SetNodeEvent and AddEventDependency have c = 1 when no later op reads
/// their event register: the launch moves the event out of it. The ops that
/// reference a copy (AddNodeDependency, SetExit, SetSideExitA/B,
/// SubmitNode) have c = k + 1 when they take over the reference the launch
/// holds on copy k.
struct BakedOp {
  enum Code : std::uint32_t {
    LoadTemplateNode,
    LoadDependencyEvent,
    LoadNodeEvent,
    CopyNode,
    TranslateEvent,
    AddNodeDependency,
    AddEventDependency,
    SetNodeEvent,
    SetEntry,
    SetExit,
    SetSideEntryA,
    SetSideExitA,
    SetSideEntryB,
    SetSideExitB,
    SubmitNode,
    LoadHostEvent,
    SetHostEvent,
  };
  std::uint32_t opcode;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
};
static_assert(sizeof(BakedOp) == 16);

/// Made once per bake; read-only afterwards, so launches on several threads
/// may instantiate it at once.
class QUORVANE_EXPORT BakedGraph {
public:
  explicit BakedGraph(LoweredGraph&& lowered);
  BakedGraph(const BakedGraph&) = delete;
  BakedGraph& operator=(const BakedGraph&) = delete;

  /// The work of one launch: every template node reachable from the
  /// submitted ones copied once, every distinct template event given one
  /// launch event, event objects bound as they stand now. Allocates nothing
  /// but pooled nodes and events once the thread's registers have grown.
  ///
  /// Event nodes deal with `stream`, the stream the launch runs on, as a
  /// record and a wait there would: a record reports the traps of its
  /// context and of those it waited for; a wait's failure goes to it (the
  /// graph's later nodes may already wait for the wait on the GPU, and run
  /// all the same), and it follows the traps of the waited work. Null binds
  /// nothing to a stream.
  StreamWork instantiate(quorvane::Graph::Scheduler& scheduler, Stream* stream = nullptr) const;

  const std::vector<BakedOp>& getProgram() const noexcept { return program; }
  const LoweredGraph& getLowered() const noexcept { return lowered; }

private:
  class Compiler;

  /// Every node the program reads, each after its dependencies. Declared
  /// first, so destroyed last: once `lowered` let go of its nodes, they go
  /// in this order instead of down the chains between them.
  quorvane::Graph::OrderedNodeRelease releaseOrder;
  LoweredGraph lowered;
  std::vector<BakedOp> program;
  /// The template node each CopyNode copies, in program order: a launch
  /// takes one pooled node per entry, loads the template nodes from here
  /// rather than through their dependents' lists, and asks for them ahead
  /// of the copy it fills.
  std::vector<quorvane::Graph::Node*> copySources;
};

} // namespace quorvane::Template
