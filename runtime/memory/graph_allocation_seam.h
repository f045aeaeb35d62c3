// Graph allocations live above memory management: the graph layer installs
// these hooks so that a free of a graph allocation outside any graph reaches
// it instead of failing as an unknown address, and so that copies and fills
// outside graphs find the allocation's extent.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// True when `address` was an outstanding graph allocation, now freed.
using GraphAllocationFree = bool (*)(std::uint64_t address);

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
