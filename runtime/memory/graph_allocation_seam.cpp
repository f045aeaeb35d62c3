/*
 * Holds the graph layer's two hooks in process-wide atomics, which start out null. A release store
 * paired with an acquire load lets a caller that sees a hook also see whatever was written before
 * it was installed.
 */
#include "memory/graph_allocation_seam.h"

#include <atomic>

namespace quorvane {

namespace {

std::atomic<GraphAllocationFree> installed{nullptr};
std::atomic<GraphAllocationExtent> installedExtent{nullptr};

} // namespace

void setGraphAllocationFree(GraphAllocationFree function) noexcept {
  installed.store(function, std::memory_order_release);
}

GraphAllocationFree graphAllocationFree() noexcept { return installed.load(std::memory_order_acquire); }

void setGraphAllocationExtent(GraphAllocationExtent function) noexcept {
  installedExtent.store(function, std::memory_order_release);
}

GraphAllocationExtent graphAllocationExtent() noexcept { return installedExtent.load(std::memory_order_acquire); }

} // namespace quorvane
