// How the generic tiled copy sizes its launch and describes the surface's
// layout to its kernel.
#pragma once

#include <cstdint>

#include <quorvane/device_library.h>

#include "kernels/records.h"
#include "launch_geometry.h"

namespace quorvane::devlib {

/// What the tiled copy reads of the stream's device.
struct TiledCopyDevice {
  std::uint32_t isaMajor = 9;
  std::uint32_t isaMinor = 0;
  std::uint32_t tileConfig[3] = {};
};

/// Block bits, block shape, blocks per surface row and the swizzle equation
/// of the record; the launch grid covers the rectangle with 16 x 16
/// work-items that move 8 elements each.
struct TiledCopyPlan {
  unsigned blockBits = 0;
  LaunchExtent grid;
  LaunchExtent block;
};

/// Fills the record's layout fields (blocksPerRow, equation, s, t) from the
/// surface and the device; the caller has set the rest.
TiledCopyPlan planTiledCopy(TiledCopyRecord& record, std::uint32_t extent, std::uint8_t log2ElementSize,
                            AmdSwizzleMode mode, const TiledCopyDevice& device);

} // namespace quorvane::devlib
