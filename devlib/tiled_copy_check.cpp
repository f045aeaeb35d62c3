/*
 * Checks a tiled copy before submission, in a fixed order: element size, then whether a layout
 * exists, then how far the touched blocks reach against the surface's mapped size. Both reach
 * computations run planTiledCopy on a scratch record and keep only its reach. tiledSurfaceBytes
 * applies the same first two tests but returns 0 instead of throwing. dmaHasLayout asks only
 * whether the GPU itself has the mode.
 */
#include "tiled_copy_check.h"

#include <driver_types.h>
#include <veldo/exception.h>

#include "swizzle_equation.h"

namespace quorvane::devlib {
namespace {

/// AMD lays out elements of at most 16 bytes; the builders assume as much.
constexpr std::uint8_t largestLog2ElementSize = 4;

/// How far the blocks a rectangle touches reach in the device's own layout,
/// which is the layout both engines follow.
std::uint64_t reachOf(const TiledCopyDevice& device, const TiledRectangle& rectangle, std::uint32_t extent,
                      std::uint8_t log2ElementSize, AmdSwizzleMode mode) {
  // The record is value-initialized and only its geometry is set. planTiledCopy fills the layout
  // fields, and the record is then dropped.
  TiledCopyRecord record{};
  record.width = rectangle.width;
  record.height = rectangle.height;
  record.tiledX = rectangle.tiledX;
  record.tiledY = rectangle.tiledY;
  return planTiledCopy(record, extent, log2ElementSize, mode, device).reach;
}

} // namespace

void requireTiledCopyFits(const TiledCopyDevice& device, const TiledRectangle& rectangle, std::uint32_t extent,
                          std::uint64_t surfaceSize, std::uint8_t log2ElementSize, AmdSwizzleMode mode) {
  // Checked first so the builders never see an element above 16 bytes. The ternary keeps the
  // message's shift below 64: log2 5 reports 32 bytes, and 64 or more reports 0.
  if (log2ElementSize > largestLog2ElementSize)
    throw veldo::ErrorCodeException<cudaError>(
        cudaErrorInvalidValue, "Swizzle mode %u has no layout for %llu-byte elements on gfx%u", unsigned{mode},
        log2ElementSize < 64 ? 1ull << log2ElementSize : 0ull, device.isaMajor);
  // The pattern set follows from the ISA version: gfx10.3 and later pass the second set.
  requireSwizzleEquation(device.isaMajor, mode, log2ElementSize, device.tileConfig[0], device.tileConfig[1],
                         usesSecondPatternSet(device.isaMajor, device.isaMinor), device.tileConfig[2]);
  // Reach is computed only once a usable layout is known, so it never comes from a zero equation.
  const std::uint64_t reach = reachOf(device, rectangle, extent, log2ElementSize, mode);
  // A reach equal to surfaceSize passes, since the blocks then end exactly at the last mapped
  // byte.
  if (reach > surfaceSize)
    throw veldo::ErrorCodeException<cudaError>(
        cudaErrorInvalidValue, "A tiled copy's blocks reach %llu bytes into a surface of %llu mapped bytes",
        static_cast<unsigned long long>(reach), static_cast<unsigned long long>(surfaceSize));
}

// Depends only on the generation and mode, not on element size or tile configuration.
bool dmaHasLayout(const TiledCopyDevice& device, AmdSwizzleMode mode) {
  return swizzle::gpuHasMode(device.isaMajor, mode);
}

std::uint64_t tiledSurfaceBytes(const TiledCopyDevice& device, std::uint32_t width, std::uint32_t height,
                                std::uint32_t extent, std::uint8_t log2ElementSize, AmdSwizzleMode mode) {
  if (log2ElementSize > largestLog2ElementSize) return 0;
  const swizzle::Availability availability =
      swizzle::availability(device.isaMajor, mode, log2ElementSize, device.tileConfig[0], device.tileConfig[1],
                            usesSecondPatternSet(device.isaMajor, device.isaMinor), device.tileConfig[2]);
  if (availability != swizzle::Availability::available) return 0;
  // The whole surface is a rectangle at the origin, so its reach is that of the last row's last
  // block.
  return reachOf(device, {width, height, 0, 0}, extent, log2ElementSize, mode);
}

} // namespace quorvane::devlib
