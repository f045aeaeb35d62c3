// One scheduler cycle after the idle wait: intake with chaining, dispatch
// passes, publication and retirement.
#include <algorithm>

#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/host_queue.h"
#include "engine/scheduler.h"

namespace quorvane::Graph {
namespace {

/// Recent roots searched for the node a newcomer follows.
constexpr std::size_t chainProbeCount = 4;

/// Submitted nodes were written on other processors: ask for the node two
/// ahead, and for the dependencies of the next one (whose node was asked
/// for in the step before), while node `index` is worked on.
template <class Nodes>
void prefetchNodes(const Nodes& nodes, std::size_t index) {
  if (index + 2 < nodes.size()) {
    const char* bytes = reinterpret_cast<const char*>(nodes[index + 2].get());
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
  }
  if (index + 1 < nodes.size()) __builtin_prefetch(nodes[index + 1]->dependencies.data());
}

} // namespace

void Scheduler::intake(DispatchContext& context, std::vector<NodePtr>& batch) {
  std::deque<NodePtr>& roots = context.roots;
  const auto maxDepth = static_cast<std::uint32_t>(context.settings.maxChainDepth);
  // Counted here and added once: a locked add per node would wait each time
  // for the stores to the nodes before it.
  std::uint64_t chained = 0;
  const bool checked = static_cast<bool>(config.intakeCheck);
  for (std::size_t taken = 0; taken < batch.size(); ++taken) {
    NodePtr& node = batch[taken];
    prefetchNodes(batch, taken);
    if (checked) config.intakeCheck(*node);
    if (maxDepth == 0 || node->dependencies.empty() || !node->dependencies.front().event) {
      roots.push_back(std::move(node));
      continue;
    }
    // A newcomer whose first wait is the event of a recent root replaces
    // that root and holds it as a plain node dependency: placing the
    // newcomer places the root first, and when both land on one queue the
    // root needs no completion signal at all.
    const Event* first = node->dependencies.front().event.get();
    std::size_t found = roots.size();
    for (std::size_t k = 0; k < chainProbeCount && k < roots.size(); ++k) {
      std::size_t index = roots.size() - 1 - k;
      if (roots[index]->event.get() == first) {
        found = index;
        break;
      }
    }
    if (found == roots.size() || roots[found]->chainDepth >= maxDepth) {
      roots.push_back(std::move(node));
      continue;
    }
    node->chainDepth = roots[found]->chainDepth + 1;
    Dependency& dependency = node->dependencies.front();
    dependency.event.reset();
    dependency.node = std::move(roots[found]);
    roots[found] = std::move(node);
    ++chained;
  }
  if (chained) chainCount.fetch_add(chained, std::memory_order_relaxed);
  batch.clear();
}

bool Scheduler::runPasses(DispatchContext& context) {
  bool deferredAny = false;
  const auto maxTries = static_cast<std::uint32_t>(context.settings.maxDeferRootTries);
  context.fullQueue = nullptr;
  context.visitedRoots = 0;
  while (!context.roots.empty()) {
    context.deferred = 0;
    bool progress = false;
    bool endPasses = false;
    std::uint32_t consecutive = 0;
    // Placing a root never adds or removes roots, so indices stay valid.
    for (std::size_t i = 0; i < context.roots.size(); ++i) {
      prefetchNodes(context.roots, i);
      context.visitedRoots = std::max(context.visitedRoots, i + 1);
      Node& root = *context.roots[i];
      if (!root.submitted && root.queue && root.queue == context.fullQueue) {
        // It follows work on a queue found full: it would be deferred too.
        context.deferred = 1;
      } else if (!root.submitted) {
        // The end of a stream's operation keeps its event, which reports
        // its failure to the stream.
        bool needEvent = root.event && (root.event->refCount.load(std::memory_order_relaxed) >= 2 ||
                                        root.event->endsOperation());
        // A host root that other nodes name: only an event carries a
        // failure of its function to them.
        needEvent |= root.getKind() == NodeKind::host && root.refCount.load(std::memory_order_relaxed) > 1;
        if (dispatchNode(context, root, needEvent)) {
          progress = true;
          consecutive = 0;
          continue;
        }
      }
      consecutive += context.deferred;
      if (consecutive > maxTries) {
        endPasses = true;
        break;
      }
    }
    deferredAny |= context.deferred != 0;
    if (endPasses || !progress) break;
  }
  return deferredAny;
}

void Scheduler::publishHostQueues(DispatchContext& context) {
  // A queue whose posting fails keeps its jobs and stays touched for the
  // next cycle.
  auto& touched = context.touchedHost;
  while (!touched.empty()) {
    touched.back()->publish();
    touched.pop_back();
  }
}

void Scheduler::finishCycle(DispatchContext& context) {
  for (ComputeQueue* queue : context.touchedCompute)
    queue->publish();
  for (DmaQueue* queue : context.touchedDma)
    queue->publish();
  publishHostQueues(context);

  auto& roots = context.roots;
  const auto visited = roots.begin() + static_cast<std::ptrdiff_t>(std::min(context.visitedRoots, roots.size()));
  roots.erase(std::remove_if(roots.begin(), visited, [](const NodePtr& root) { return root->submitted != 0; }),
              visited);

  // Only queues written in this cycle are looked at: an idle queue keeps its
  // last events until it is used again.
  for (ComputeQueue* queue : context.touchedCompute)
    queue->retire();
  for (DmaQueue* queue : context.touchedDma) {
    queue->retire();
    if (!queue->watched) {
      context.watchedDma.push_back(queue);
      queue->watched = true;
    }
  }
  context.touchedCompute.clear();
  context.touchedDma.clear();
}

bool Scheduler::watchesEngines(DispatchContext& context) noexcept {
  bool pending = false;
  for (DmaQueue* queue : context.watchedDma) {
    queue->retire();
    if (queue->getHeldEvents().empty()) continue;
    if (Failure failure = queue->getStopFailure()) {
      // What waits for work still running elsewhere fails on a later look.
      queue->failPending(failure);
      queue->retire();
      if (!queue->getHeldEvents().empty()) pending = true;
    } else {
      pending = true;
    }
  }
  return pending;
}

} // namespace quorvane::Graph
