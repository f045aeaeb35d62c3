// Whether another process has ended, known by its id alone.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// True once process `pid` has exited, also while it waits unreaped as a
/// zombie. False while it runs, for pid 0 (a process outside this pid
/// namespace) and when the system cannot tell. An id the system has handed
/// to a new process names that one.
QUORVANE_EXPORT bool processHasEnded(std::int32_t pid) noexcept;

} // namespace quorvane
