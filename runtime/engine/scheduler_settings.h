// The scheduler thread's tuning variables.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane::Graph {

struct SchedulerSettings {
  /// A barrier or dispatch waits while its compute queue already holds this
  /// many unfinished packets; 0 never waits.
  std::int32_t deferThreshold = 14;
  /// Roots a pass still tries after a deferral without placing anything.
  std::int32_t maxDeferRootTries = 4;
  /// Longest chain built by chaining; 0 turns chaining off.
  std::int32_t maxChainDepth = 256;

  /// VELDO_SCHEDULER_DEFER_THRESHOLD, VELDO_SCHEDULER_MAX_DEFER_ROOT_TRIES
  /// and VELDO_SCHEDULER_MAX_CHAIN_DEPTH. Read by the scheduler's creator, so
  /// that a malformed value (code 3) fails the creation instead of the thread.
  QUORVANE_EXPORT static SchedulerSettings fromEnvironment();
};

} // namespace quorvane::Graph
