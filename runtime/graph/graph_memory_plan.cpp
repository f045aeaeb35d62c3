#include "graph/graph_memory_plan.h"

#include <algorithm>
#include <utility>

#include <llvm/ADT/DenseSet.h>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "graph/clone_map.h"
#include "graph/graph_memory_reservations.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

namespace {

using Error = veldo::ErrorCodeException<cudaError>;
using Range = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint64_t placementAlignment = 16;

[[noreturn]] void throwSecondFree() {
  throw Error(cudaErrorInvalidValue, "An allocation node cannot have more than one free node corresponding to its ptr.");
}

/// Sorted by start, overlapping and touching ranges merged.
void mergeRanges(llvm::SmallVectorImpl<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::size_t kept = 0;
  for (const Range& range : ranges) {
    if (kept != 0 && range.first <= ranges[kept - 1].second)
      ranges[kept - 1].second = std::max(ranges[kept - 1].second, range.second);
    else
      ranges[kept++] = range;
  }
  ranges.resize(kept);
}

} // namespace

GraphMemoryPlan::GraphMemoryPlan() = default;
GraphMemoryPlan::~GraphMemoryPlan() = default;

GraphMemoryPlan::DevicePlan& GraphMemoryPlan::planFor(std::uint32_t device, GraphMemoryReservations& reservations) {
  for (auto& plan : devicePlans)
    if (plan->device == device) return *plan;
  // Nothing is available until reservations or frees release ranges.
  GraphMemoryReservations::Range region = reservations.regionOf(static_cast<int>(device));
  auto plan = std::unique_ptr<DevicePlan>(
      new DevicePlan{device, AddressRangeAllocator(region.base, region.base + region.size), {}, {}});
  plan->space.allocateAt(region.base, region.size);
  devicePlans.push_back(std::move(plan));
  return *devicePlans.back();
}

GraphMemoryPlan::Ancestors GraphMemoryPlan::memoryAncestors(const Node& node) const {
  Ancestors result;
  llvm::SmallPtrSet<const Node*, 32> visited;
  llvm::SmallVector<const Node*, 32> stack(node.getDependencies().begin(), node.getDependencies().end());
  while (!stack.empty()) {
    const Node* next = stack.pop_back_val();
    if (!visited.insert(next).second) continue;
    const bool isFree = next->getType() == NodeType::memFree;
    if (isFree || next->getType() == NodeType::memAlloc) {
      if (isFree) result.insert(next);
      if (auto cached = ancestorCache.find(next); cached != ancestorCache.end())
        result.insert(cached->second.begin(), cached->second.end());
      continue;
    }
    stack.append(next->getDependencies().begin(), next->getDependencies().end());
  }
  return result;
}

void GraphMemoryPlan::addAllocation(MemAllocNode& node, GraphMemoryReservations& reservations) {
  Ancestors ancestors = memoryAncestors(node);
  const std::uint32_t device = node.getDevice();
  const std::uint64_t size = node.params.bytesize;
  DevicePlan& plan = planFor(device, reservations);

  // Busy: allocations whose free may not have run yet, and everything used.
  llvm::SmallVector<Range, 16> busy;
  for (const MemFreeNode* release : plan.frees)
    if (!ancestors.contains(release) && release->allocation)
      busy.push_back({release->dptr, release->dptr + release->allocation->params.bytesize});
  plan.space.forEachUsedRange([&busy](std::uint64_t start, std::uint64_t end) { busy.push_back({start, end}); });
  mergeRanges(busy);

  const std::uint64_t regionStart = plan.space.regionStart(), regionEnd = plan.space.regionEnd();
  AddressRangeAllocator scratch(regionStart, regionEnd);
  std::uint64_t busyTotal = 0;
  for (const Range& range : busy) {
    scratch.allocateAt(range.first, range.second - range.first);
    busyTotal += range.second - range.first;
  }
  auto reserveMore = [&] {
    GraphMemoryReservations::Range reserved = reservations.reserve(static_cast<int>(device), size, placementAlignment);
    scratch.free(reserved.base, reserved.size);
    plan.space.free(reserved.base, reserved.size);
  };
  if (regionEnd - regionStart - busyTotal < size) reserveMore();
  std::uint64_t address;
  try {
    address = scratch.allocate(size, placementAlignment);
  } catch (const Error& error) {
    // Enough space in total but no single range: reserve rather than fail.
    if (error.code != cudaErrorMemoryAllocation) throw;
    reserveMore();
    address = scratch.allocate(size, placementAlignment);
  }
  reservations.place(address, size, static_cast<int>(device));
  plan.space.allocateAt(address, size);
  plan.allocations.push_back(&node);
  node.params.dptr = reinterpret_cast<void*>(address);
  ancestorCache[&node] = std::move(ancestors);
}

void GraphMemoryPlan::addFree(MemFreeNode& node, GraphMemoryReservations& reservations) {
  ancestorCache[&node] = memoryAncestors(node);
  const std::uint64_t address = node.dptr;
  MemAllocNode* match = nullptr;
  bool claimed = false;
  llvm::SmallPtrSet<const Node*, 32> visited;
  llvm::SmallVector<const Node*, 32> stack{&node};
  while (!stack.empty() && !match) {
    const Node* next = stack.pop_back_val();
    if (!visited.insert(next).second) continue;
    if (next->getType() == NodeType::memAlloc) {
      auto* allocation = const_cast<MemAllocNode*>(static_cast<const MemAllocNode*>(next));
      if (reinterpret_cast<std::uint64_t>(allocation->params.dptr) == address) {
        if (allocation->unfreed)
          match = allocation;
        else
          claimed = true;
      }
    }
    stack.append(next->getDependencies().begin(), next->getDependencies().end());
  }
  if (match) {
    DevicePlan& plan = planFor(match->getDevice(), reservations);
    try {
      plan.space.free(address, match->params.bytesize);
    } catch (const Error&) {
      throwSecondFree();
    }
    match->unfreed = 0;
    plan.frees.push_back(&node);
    node.allocation = match;
    return;
  }
  if (claimed) throwSecondFree();
  if (!reservations.hasRecord(address))
    throw Error(cudaErrorInvalidValue, "Tried to add a mem free node with a ptr, that's not from a graph allocation.");
  planFor(static_cast<std::uint32_t>(reservations.lookup(address).device), reservations).frees.push_back(&node);
}

void GraphMemoryPlan::copyFrom(const GraphMemoryPlan& source, const CloneMap& cloneMap) {
  // By address: the plan's records are compared, never read.
  auto translate = [&cloneMap](const Node* node) -> Node* { return cloneMap.find(node); };
  for (const auto& [key, ancestors] : source.ancestorCache) {
    Ancestors& copy = ancestorCache[translate(key)];
    for (const Node* member : ancestors)
      if (const Node* translated = translate(member)) copy.insert(translated);
  }
  for (const auto& plan : source.devicePlans) {
    auto copy = std::unique_ptr<DevicePlan>(new DevicePlan{plan->device, plan->space, {}, {}});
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
