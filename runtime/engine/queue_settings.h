// The per-device settings that decide how many hardware queues a device gets
// and how work is steered onto them.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "engine/queue_target.h"

namespace quorvane::Graph {

struct QueueSettings {
  /// VELDO_AMD_COMPUTE_QUEUE_COUNT: 1 on gfx9, else 3; 1 to 256.
  std::uint32_t computeQueueCount = 1;
  /// VELDO_AMD_SDMA_QUEUE_COUNT: default 1, 0 to 256; 0 means the device
  /// copies through an event thread pool instead.
  std::uint32_t sdmaQueueCount = 1;
  /// VELDO_AMD_FORCE_SYSTEM_SCOPE: kernel dispatches fence at system scope;
  /// default on for gfx12.
  bool forceSystemScope = false;
  /// VELDO_AMD_SDMA_QUEUE_MOSTLY_DISABLE: small copies avoid SDMA; default on
  /// for gfx9.0 except stepping 10 (gfx90a).
  bool sdmaMostlyDisabled = false;
};

/// Reads the four variables for a device of generation `isa`. Malformed or
/// out-of-range counts throw code 3 (see getEnvInt).
QUORVANE_EXPORT QueueSettings readQueueSettings(const IsaGeneration& isa);

} // namespace quorvane::Graph
