// The tiled copy's refusal of layouts it does not know.
#include <driver_types.h>
#include <veldo/exception.h>

#include "swizzle_equation.h"

namespace quorvane {

// Turns the builders' availability verdict into a return or an exception, with the message naming
// the mode, element size and generation. The element size is reported as 1 << log2ElementSize, so
// 4 reports 16 bytes. requireTiledCopyFits rejects sizes above 16 bytes before it calls here.
void requireSwizzleEquation(std::uint32_t gfxMajor, AmdSwizzleMode mode, std::uint8_t log2ElementSize,
                            std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet,
                            std::uint32_t tileConfig2) {
  // A copy that moved nothing, or moved two elements onto one place, would
  // look like a finished one.
  switch (swizzle::availability(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet, tileConfig2)) {
  // The only case that returns, letting the copy go on.
  case swizzle::Availability::available:
    return;
  case swizzle::Availability::none:
    // Code 1 (invalid value): no tile configuration could give this mode and element size a layout
    // on this generation.
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue,
                                               "Swizzle mode %u has no layout for %u-byte elements on gfx%u",
                                               unsigned{mode}, 1u << log2ElementSize, gfxMajor);
  // Code 801 (not supported): the generation has the layout, but not for this device's tile
  // configuration, whose three words the message names.
  case swizzle::Availability::noneForConfiguration:
    throw veldo::ErrorCodeException<cudaError>(
        cudaErrorNotSupported,
        "Swizzle mode %u has no layout for %u-byte elements on gfx%u with tile configuration %u/%u/%u",
        unsigned{mode}, 1u << log2ElementSize, gfxMajor, tileConfig0, tileConfig1, tileConfig2);
  // Also code 801, though a layout exists: it would map two elements of a 2D surface to one place.
  case swizzle::Availability::notOneToOne:
    throw veldo::ErrorCodeException<cudaError>(
        cudaErrorNotSupported,
        "The layout of swizzle mode %u for %u-byte elements on gfx%u with tile configuration %u/%u/%u does not keep "
        "a 2D surface's elements apart",
        unsigned{mode}, 1u << log2ElementSize, gfxMajor, tileConfig0, tileConfig1, tileConfig2);
  }
}

} // namespace quorvane
