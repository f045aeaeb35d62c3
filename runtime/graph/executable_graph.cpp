#include "graph/executable_graph.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "engine/scheduler.h"
#include "graph/graph_memory_reservations.h"
#include "graph/lower_graph.h"

using quorvane::Template::BakedGraph;
using quorvane::Template::Graph;
using quorvane::Template::Node;

namespace {

bool hasChildGraphs(const Graph& graph) {
  for (const Node* node : graph.getNodes())
    if (node->getType() == quorvane::Template::NodeType::subgraph) return true;
  return false;
}

} // namespace

CUgraphExec_st::Contents::Contents(const Graph& source) {
  // The clone's order serves every bake of a graph without child graphs (a
  // graph with some gets none): no change to an executable graph touches
  // its edges.
  graph = Graph::clone(source, &lowerOrder);
  ordered = lowerOrder.size() == graph->size();
  userObjects.retainAllOf(source.userObjects);
}

CUgraphExec_st::CUgraphExec_st(const Graph& graph, std::uint32_t flags)
    : flags(flags), contents(std::make_unique<Contents>(graph)) {}

CUgraphExec_st::~CUgraphExec_st() = default;

std::shared_ptr<const BakedGraph> CUgraphExec_st::bake(quorvane::Stream* stream, quorvane::Graph::Scheduler& scheduler,
                                                       std::uint64_t streamSerial) {
  std::lock_guard lock(mutex);
  Contents& c = *contents;
  if (c.baked && c.bakedStream == stream && c.bakedStreamSerial == streamSerial) return c.baked;
  // Flatten and order only when no earlier bake or the copy left them; they
  // depend on the graph alone, not on the stream. Only a graph with child
  // graphs needs a flattened working copy: the order of any other walks the
  // copy itself.
  std::unique_ptr<Graph> flattened;
  quorvane::Template::NodeOrder order;
  if (!c.ordered) {
    const Graph* ordered = c.graph.get();
    if (hasChildGraphs(*c.graph)) {
      flattened = Graph::clone(*c.graph);
      flattened->flatten();
      ordered = flattened.get();
    }
    order = ordered->lowerOrder();
  }
  const quorvane::Template::NodeOrder& lowerOrder = c.ordered ? c.lowerOrder : order;
  auto baked = std::make_shared<const BakedGraph>(
      quorvane::Template::lowerGraph(lowerOrder, quorvane::Template::LoweringTarget{stream, scheduler}));
  retireBake(c);
  if (!c.ordered) {
    c.flattened = std::move(flattened);
    c.lowerOrder = std::move(order);
    c.ordered = true;
  }
  c.bakedStream = stream;
  c.bakedStreamSerial = streamSerial;
  c.baked = baked;
  return baked;
}

Node* CUgraphExec_st::findNode(const Node* node) {
  Node* copy;
  {
    std::lock_guard lock(mutex);
    copy = contents->graph->findClone(node);
  }
  if (!copy) throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "Could not find graph node in exec.");
  return copy;
}

void CUgraphExec_st::invalidate() {
  std::lock_guard lock(mutex);
  Contents& c = *contents;
  // Only the flattened copy depends on what a change can touch (child
  // graphs); the order of a graph without them stays.
  if (c.flattened) {
    c.flattened.reset();
    c.lowerOrder.clear();
    c.ordered = false;
  }
  c.bakedStream = nullptr;
  retireBake(c);
}

void CUgraphExec_st::retireBake(Contents& c) {
  if (c.baked) retiredBakes.push_back(std::move(c.baked));
}

void CUgraphExec_st::releaseRetiredBakes(quorvane::Graph::Scheduler& scheduler) {
  Bakes retired;
  {
    std::lock_guard lock(mutex);
    retired.swap(retiredBakes);
  }
  if (retired.empty()) return;
  afterLastLaunch(lastLaunch, scheduler, [retired = std::move(retired)]() mutable { retired.clear(); });
}

quorvane::StreamWork CUgraphExec_st::prepareLaunch(quorvane::Stream* stream, quorvane::Graph::Scheduler& scheduler,
                                                   std::uint64_t streamSerial, quorvane::Stream* eventStream) {
  std::shared_ptr<const BakedGraph> baked;
  {
    // A steady relaunch: one round of the lock finds the bake and nothing
    // retired.
    std::lock_guard lock(mutex);
    const Contents& c = *contents;
    if (c.baked && c.bakedStream == stream && c.bakedStreamSerial == streamSerial && retiredBakes.empty())
      baked = c.baked;
  }
  if (!baked) {
    baked = bake(stream, scheduler, streamSerial);
    // Before this launch is recorded as the last: the bakes it replaced may
    // still run in the launches before it.
    releaseRetiredBakes(scheduler);
  }
  const quorvane::Template::GraphMemoryPlan& memory = contents->graph->memoryPlan;
  if (memory.hasMemoryNodes()) memory.launch(quorvane::graphMemoryReservations(), flags & freeOnLaunchFlag);
  quorvane::StreamWork work = baked->instantiate(scheduler, eventStream);
  // A launch never overlaps the previous launch of the same graph, whatever
  // stream that one ran on.
  if (lastLaunch && !lastLaunch->isDone() && work.entry) work.entry->dependencies.emplace_back(nullptr, lastLaunch);
  return work;
}

void CUgraphExec_st::afterLastLaunch(const quorvane::Graph::EventPtr& lastLaunch,
                                     quorvane::Graph::Scheduler& scheduler, std::function<void()> deleter) {
  if (!lastLaunch || lastLaunch->isDone()) {
    deleter();
    return;
  }
  // A release of our own resources: it runs after a failed launch too, else
  // whatever it frees (the whole graph on destroy) would never go.
  quorvane::Graph::NodePtr node = scheduler.getNode();
  quorvane::Graph::HostNodeInfo& info = node->makeHost();
  info.function = [deleter = std::move(deleter)](const quorvane::Graph::HostFnArgs&) { deleter(); };
  info.runsAfterFailure = 1;
  node->dependencies.push_back({nullptr, lastLaunch});
  node->event = scheduler.getArmedEvent();
  scheduler.submit(std::move(node));
}

void CUgraphExec_st::update(const Graph& graph, quorvane::Graph::Scheduler& scheduler) {
  auto replacement = std::make_unique<Contents>(graph);
  std::shared_ptr<Contents> previous;
  Bakes retired;
  {
    std::lock_guard lock(mutex);
    previous = std::move(contents);
    contents = std::move(replacement);
    retired.swap(retiredBakes);
  }
  flags &= freeOnLaunchFlag;
  afterLastLaunch(lastLaunch, scheduler, [previous = std::move(previous), retired = std::move(retired)]() mutable {
    previous.reset();
    retired.clear();
  });
}

void CUgraphExec_st::destroy(CUgraphExec_st* graph, quorvane::Graph::Scheduler& scheduler) {
  if (!graph) return;
  quorvane::Graph::EventPtr lastLaunch = graph->lastLaunch;
  afterLastLaunch(lastLaunch, scheduler, [graph] { delete graph; });
}
