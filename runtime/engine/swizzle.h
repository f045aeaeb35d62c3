// The layout of the tiled side of a copy to or from a CUDA array.
#pragma once

#include <cstdint>

#include <quorvane/device_library.h>

namespace quorvane {

/// Mode 0 (or no description at all) is linear memory.
struct Swizzle {
  AmdSwizzleMode mode = 0;
  std::uint32_t extent = 0;
  std::uint32_t heightMinusOne = 0;
  std::uint8_t log2ElementSize = 0;
  /// The base address of the tiled surface: the copy endpoint inside it is
  /// the tiled side, whichever of the two it is.
  std::uint64_t surface = 0;
};

} // namespace quorvane
