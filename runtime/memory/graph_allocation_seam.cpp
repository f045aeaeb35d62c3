#include "memory/graph_allocation_seam.h"

#include <atomic>

namespace quorvane {

namespace {

std::atomic<GraphAllocationFree> installed{nullptr};

} // namespace

void setGraphAllocationFree(GraphAllocationFree function) noexcept {
  installed.store(function, std::memory_order_release);
}

GraphAllocationFree graphAllocationFree() noexcept { return installed.load(std::memory_order_acquire); }

} // namespace quorvane
