#include "graph/graph_memory_plan.h"

#include <algorithm>
#include <utility>

#include <llvm/ADT/DenseSet.h>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "graph/clone_map.h"
#include "graph/graph_memory_arena.h"
#include "graph/graph_memory_reservations.h"
#include "graph/node_kinds.h"
#include "graph/template_graph.h"

namespace quorvane::Template {

namespace {

using Error = veldo::ErrorCodeException<cudaError>;
using Range = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint64_t placementAlignment = 16;

/// Nodes a walk back visits before it asks for depths.
constexpr int shortWalk = 16;

/// A depth being computed: its node lies on the walk's open path.
constexpr std::uint32_t inProgress = ~std::uint32_t{0};

[[noreturn]] void throwSecondFree() {
  throw Error(cudaErrorInvalidValue, "An allocation node cannot have more than one free node corresponding to its ptr.");
}

/// Memory nodes in the graph of a child-graph node would share their
/// addresses with every other copy of that graph.
void refuseInChildGraph(const Node& node) {
  if (node.getGraph()->isChildGraph())
    throw Error(cudaErrorInvalidValue, "Allocation and free nodes cannot be added to the graph of a child graph node.");
}

} // namespace

GraphMemoryPlan::GraphMemoryPlan() = default;
GraphMemoryPlan::~GraphMemoryPlan() = default;

GraphMemoryPlan::DevicePlan& GraphMemoryPlan::planFor(std::uint32_t device, GraphMemoryReservations& reservations) {
  for (auto& plan : devicePlans)
    if (plan->device == device) return *plan;
  // Nothing is available until the arena reserves space or frees release
  // ranges.
  GraphMemoryReservations::Range region = reservations.regionOf(static_cast<int>(device));
  auto plan = std::unique_ptr<DevicePlan>(
      new DevicePlan{device, std::make_shared<GraphMemoryArena>(reservations, static_cast<int>(device)),
                     AddressRangeAllocator(region.base, region.base + region.size), 0, {}, {}, {}});
  plan->space.allocateAt(region.base, region.size);
  devicePlans.push_back(std::move(plan));
  return *devicePlans.back();
}

std::uint32_t GraphMemoryPlan::depthOf(const Node& node) {
  if (auto found = depths.find(&node); found != depths.end() && found->second != inProgress) return found->second;
  // Post-order with an explicit stack. A node met again while its own
  // dependencies are still open lies on a cycle: it counts as depth 0 there,
  // which only makes precedes answer no sooner.
  llvm::SmallVector<std::pair<const Node*, bool>, 32> stack{{&node, false}};
  while (!stack.empty()) {
    auto [next, expanded] = stack.back();
    if (!expanded) {
      auto [entry, inserted] = depths.try_emplace(next, inProgress);
      if (!inserted) {
        stack.pop_back();
        continue;
      }
      stack.back().second = true;
      for (const Node* dependency : next->getDependencies())
        if (!depths.contains(dependency)) stack.push_back({dependency, false});
      continue;
    }
    stack.pop_back();
    std::uint32_t depth = 0;
    for (const Node* dependency : next->getDependencies())
      if (auto found = depths.find(dependency); found != depths.end() && found->second != inProgress)
        depth = std::max(depth, found->second + 1);
    depths[next] = depth;
  }
  return depths[&node];
}

bool GraphMemoryPlan::precedes(const Node& ancestor, const Node& node) {
  llvm::SmallPtrSet<const Node*, 32> visited;
  llvm::SmallVector<const Node*, 32> stack(node.getDependencies().begin(), node.getDependencies().end());
  // The free or allocation asked about is most often a few edges back (a
  // captured sequence): a short walk finds it without computing depths.
  for (int steps = 0; steps < shortWalk && !stack.empty(); ++steps) {
    const Node* next = stack.pop_back_val();
    if (next == &ancestor) return true;
    if (visited.insert(next).second) stack.append(next->getDependencies().begin(), next->getDependencies().end());
  }
  if (stack.empty()) return false;
  visited.clear();
  stack.assign(node.getDependencies().begin(), node.getDependencies().end());
  const std::uint32_t floor = depthOf(ancestor);
  while (!stack.empty()) {
    const Node* next = stack.pop_back_val();
    if (next == &ancestor) return true;
    if (!visited.insert(next).second) continue;
    // A node on a path down from the ancestor lies deeper than it.
    if (depthOf(*next) <= floor) continue;
    stack.append(next->getDependencies().begin(), next->getDependencies().end());
  }
  return false;
}

void GraphMemoryPlan::takeReleased(DevicePlan& plan, std::uint64_t start, std::uint64_t end) {
  auto entry = plan.released.upper_bound(start);
  if (entry != plan.released.begin() && std::prev(entry)->second.end > start) --entry;
  while (entry != plan.released.end() && entry->first < end) {
    const std::uint64_t entryStart = entry->first;
    const Released released = entry->second;
    entry = plan.released.erase(entry);
    if (entryStart < start) plan.released.emplace(entryStart, Released{start, released.release});
    if (released.end > end) entry = plan.released.emplace(end, Released{released.end, released.release}).first;
  }
}

void GraphMemoryPlan::addAllocation(MemAllocNode& node, GraphMemoryReservations& reservations) {
  refuseInChildGraph(node);
  const std::uint32_t device = node.getDevice();
  const std::uint64_t size = node.params.bytesize;
  DevicePlan& plan = planFor(device, reservations);

  // Busy while the new allocation is placed: ranges whose free may not have
  // run yet. Everything used in the space is busy anyway.
  llvm::SmallVector<Range, 8> busy;
  std::uint64_t busyTotal = 0;
  try {
    for (const auto& [start, released] : plan.released)
      if (!released.release || !precedes(*released.release, node)) {
        busy.push_back({start, released.end});
        busyTotal += released.end - start;
      }
  } catch (...) {
    depths.erase(&node);
    throw;
  }
  for (const Range& range : busy)
    plan.space.allocateAt(range.first, range.second - range.first);
  auto reserveMore = [&] {
    GraphMemoryReservations::Range reserved = plan.arena->reserve(size);
    plan.space.free(reserved.base, reserved.size);
    plan.available += reserved.size;
  };
  std::uint64_t address;
  try {
    if (plan.available - busyTotal < size) reserveMore();
    try {
      address = plan.space.allocate(size, placementAlignment);
    } catch (const Error& error) {
      // Enough space in total but no single range: reserve rather than fail.
      if (error.code != cudaErrorMemoryAllocation) throw;
      reserveMore();
      address = plan.space.allocate(size, placementAlignment);
    }
  } catch (...) {
    for (const Range& range : busy)
      plan.space.free(range.first, range.second - range.first);
    depths.erase(&node);
    throw;
  }
  for (const Range& range : busy)
    plan.space.free(range.first, range.second - range.first);
  plan.available -= size;
  takeReleased(plan, address, address + size);
  reservations.place(*plan.arena, address, size);
  plan.allocations.push_back(&node);
  allocationsAt[address].push_back(&node);
  node.params.dptr = reinterpret_cast<void*>(address);
}

void GraphMemoryPlan::addFree(MemFreeNode& node, GraphMemoryReservations& reservations) {
  refuseInChildGraph(node);
  const std::uint64_t address = node.dptr;
  MemAllocNode* match = nullptr;
  bool claimed = false;
  try {
    if (auto at = allocationsAt.find(address); at != allocationsAt.end()) {
      MemAllocNode* last = at->second.back();
      if (last->unfreed && precedes(*last, node))
        match = last;
      else
        for (MemAllocNode* allocation : at->second)
          if (!allocation->unfreed && precedes(*allocation, node)) {
            claimed = true;
            break;
          }
    }
  } catch (...) {
    depths.erase(&node);
    throw;
  }
  if (match) {
    DevicePlan& plan = planFor(match->getDevice(), reservations);
    const std::uint64_t size = match->params.bytesize;
    try {
      plan.space.free(address, size);
    } catch (const Error&) {
      depths.erase(&node);
      throwSecondFree();
    }
    plan.available += size;
    plan.released[address] = {address + size, &node};
    match->unfreed = 0;
    plan.frees.push_back(&node);
    node.allocation = match;
    return;
  }
  if (claimed) {
    depths.erase(&node);
    throwSecondFree();
  }
  std::shared_ptr<GraphMemoryArena> owner = reservations.arenaOf(address);
  if (!owner) {
    depths.erase(&node);
    throw Error(cudaErrorInvalidValue, "Tried to add a mem free node with a ptr, that's not from a graph allocation.");
  }
  DevicePlan& plan = planFor(static_cast<std::uint32_t>(owner->getDevice()), reservations);
  if (owner != plan.arena && std::find(freedArenas.begin(), freedArenas.end(), owner) == freedArenas.end())
    freedArenas.push_back(std::move(owner));
  plan.frees.push_back(&node);
}

void GraphMemoryPlan::copyFrom(const GraphMemoryPlan& source, const CloneMap& cloneMap) {
  // Every node the plan names is a live node of the source: a refused node
  // leaves no trace in the plan, and graphs with memory nodes lose none.
  auto translate = [&cloneMap](const Node* node) -> Node* { return node ? cloneMap.lookup(node) : nullptr; };
  for (const auto& plan : source.devicePlans) {
    auto copy = std::unique_ptr<DevicePlan>(
        new DevicePlan{plan->device, plan->arena, plan->space, plan->available, {}, {}, {}});
    for (const auto& [start, released] : plan->released)
      copy->released.emplace_hint(copy->released.end(), start,
                                  Released{released.end, static_cast<const MemFreeNode*>(translate(released.release))});
    for (MemFreeNode* release : plan->frees) {
      auto* cloned = static_cast<MemFreeNode*>(translate(release));
      copy->frees.push_back(cloned);
      if (cloned && release->allocation)
        cloned->allocation = static_cast<MemAllocNode*>(translate(release->allocation));
    }
    for (MemAllocNode* allocation : plan->allocations)
      copy->allocations.push_back(static_cast<MemAllocNode*>(translate(allocation)));
    devicePlans.push_back(std::move(copy));
  }
  for (const auto& [address, allocations] : source.allocationsAt) {
    auto& copies = allocationsAt[address];
    for (MemAllocNode* allocation : allocations)
      if (auto* cloned = static_cast<MemAllocNode*>(translate(allocation))) copies.push_back(cloned);
    if (copies.empty()) allocationsAt.erase(address);
  }
  freedArenas = source.freedArenas;
}

void GraphMemoryPlan::launch(GraphMemoryReservations& reservations, bool freeOnLaunch) const {
  // Every refusal comes before any record changes: a refused launch runs
  // nothing, and the application's next launch must find the records as they
  // were. The frees of allocations made elsewhere run first, so an
  // allocation at an address this launch frees is not outstanding.
  llvm::DenseSet<std::uint64_t> freed;
  for (const auto& plan : devicePlans)
    for (const MemFreeNode* release : plan->frees) {
      if (!release || release->allocation) continue;
      // An allocation a stream's enqueued free holds is freed already.
      const GraphAllocationRecord record = reservations.lookup(release->dptr);
      if (!freed.insert(release->dptr).second || !record.committed || record.claimed)
        throw Error(cudaErrorInvalidValue, "The memory free node for the ptr %p is double freed",
                    reinterpret_cast<void*>(release->dptr));
    }
  llvm::DenseSet<const MemAllocNode*> skipped;
  for (const auto& plan : devicePlans)
    for (const MemAllocNode* allocation : plan->allocations) {
      if (!allocation) continue;
      const auto address = reinterpret_cast<std::uint64_t>(allocation->params.dptr);
      if (!reservations.lookup(address).outstanding || freed.contains(address)) continue;
      if (!freeOnLaunch)
        throw Error(cudaErrorInvalidValue, "An outstanding allocation was not freed before relaunching the graph.");
      skipped.insert(allocation);
    }
  // Backed before anything is marked: running out of memory here leaves no
  // allocation outstanding and nothing freed.
  auto launched = [&skipped](const MemAllocNode* allocation) { return allocation && !skipped.contains(allocation); };
  for (const auto& plan : devicePlans)
    for (const MemAllocNode* allocation : plan->allocations)
      if (launched(allocation)) reservations.commit(reinterpret_cast<std::uint64_t>(allocation->params.dptr));
  for (const auto& plan : devicePlans)
    for (const MemFreeNode* release : plan->frees)
      if (release && !release->allocation) reservations.setMarks(release->dptr, false, false);
  for (const auto& plan : devicePlans)
    for (const MemAllocNode* allocation : plan->allocations) {
      if (!launched(allocation)) continue;
      const auto address = reinterpret_cast<std::uint64_t>(allocation->params.dptr);
      // A free of this launch took the mark of this address: back it again.
      if (freed.contains(address)) reservations.commit(address);
      if (allocation->unfreed) reservations.setMarks(address, true, true);
    }
}

} // namespace quorvane::Template
