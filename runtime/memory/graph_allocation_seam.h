// Graph allocations live above memory management: the graph layer installs
// these hooks so that a free of a graph allocation outside any graph reaches
// it instead of failing as an unknown address, and so that copies and fills
// outside graphs find the allocation's extent.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// What a free outside any graph asks of the graph layer.
enum class GraphFreeStep : std::uint8_t {
  /// Free the allocation now.
  free,
  /// Check that it may be freed and mark it as freed by work already
  /// enqueued, so that no other free takes it meanwhile.
  claim,
  /// Free the allocation a claim marked.
  freeClaimed,
  /// Take a claim back: its free will not run.
  unclaim,
};

enum class GraphFreeResult : std::uint8_t {
  done,
  /// `address` is no outstanding graph allocation; for `freeClaimed` and
  /// `unclaim`, also one that bears no claim.
  notGraphMemory,
  /// For `free` and `claim`: a claim marks the allocation already.
  claimed,
};

using GraphAllocationFree = GraphFreeResult (*)(std::uint64_t address, GraphFreeStep step);

QUORVANE_EXPORT void setGraphAllocationFree(GraphAllocationFree function) noexcept;
/// Null until the graph layer installs its hook.
QUORVANE_EXPORT GraphAllocationFree graphAllocationFree() noexcept;

/// True when `address` lies in a graph allocation that a launch made and
/// nothing freed since; `start` and `size` then receive its extent.
using GraphAllocationExtent = bool (*)(std::uint64_t address, std::uint64_t& start, std::uint64_t& size);

QUORVANE_EXPORT void setGraphAllocationExtent(GraphAllocationExtent function) noexcept;
/// Null until the graph layer installs its hook.
QUORVANE_EXPORT GraphAllocationExtent graphAllocationExtent() noexcept;

} // namespace quorvane
