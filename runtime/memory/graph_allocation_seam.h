// Graph allocations live above memory management: the graph layer installs
// this hook so that a free of a graph allocation outside any graph reaches
// it instead of failing as an unknown address.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// True when `address` was an outstanding graph allocation, now freed.
using GraphAllocationFree = bool (*)(std::uint64_t address);

QUORVANE_EXPORT void setGraphAllocationFree(GraphAllocationFree function) noexcept;
/// Null until the graph layer installs its hook.
QUORVANE_EXPORT GraphAllocationFree graphAllocationFree() noexcept;

} // namespace quorvane
