// How a copy between memory the stream's device can reach, or host memory
// on one side, is carried out: staging, pinning and the engine that moves it.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "engine/copy_geometry.h"

namespace quorvane {

/// Copies up to this many bytes (rows rounded up to 4 bytes) stage pageable
/// memory through the stream's buffer of the same size; larger ones pin it.
inline constexpr std::uint64_t copyStagingLimit = 1048576;

struct CopySideFacts {
  /// The stream's device reaches the memory directly.
  bool accessible = false;
  /// The memory is some device's own memory.
  bool deviceLocal = false;
};

struct CopyPlanInputs {
  CopyGeometry geometry;
  CopySideFacts dst;
  CopySideFacts src;
  bool synchronous = false;
  bool hasDmaQueues = false;
  bool sdmaMostlyDisabled = false;
  /// 0: no tiled side.
  std::uint8_t swizzleMode = 0;
  /// The tiled side's surface or rectangle lies past what the SDMA engine's
  /// tiled copy addresses.
  bool tiledPastDmaReach = false;
  /// The SDMA engine has no layout for the tiled side's mode, which the
  /// kernel serves.
  bool tiledWithoutDmaLayout = false;
};

struct CopyPlanDecisions {
  bool stageSource = false;
  bool stageDestination = false;
  bool pinSource = false;
  bool pinDestination = false;
  bool anyPageable = false;
  bool waitForCompletion = false;
  bool synchronous = false;
  /// The device library's copy kernel moves the data; else an SDMA copy.
  bool useKernel = false;

  bool pins() const { return pinSource || pinDestination; }
  bool stages() const { return stageSource || stageDestination; }
};

QUORVANE_EXPORT CopyPlanDecisions decideCopyPlan(const CopyPlanInputs& in);

} // namespace quorvane
