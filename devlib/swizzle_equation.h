// Swizzle equations: for a tiled surface, bit i of an element's byte offset
// inside its block is the parity of (x mask_i & xb) ^ (y mask_i & Y), where
// xb is the element's byte offset in its row (16 bits) and Y its row. The
// generic tiled copy evaluates the equation its host builds; the builders
// themselves are constant expressions (kernels/swizzle_builders.h).
#pragma once

#include <cstdint>

#include <quorvane/device_library.h>
#include <quorvane/export.h>

#include "kernels/swizzle_builders.h"

/// The builders a device library exports: weak, so that the libraries of
/// several architectures loaded in one process may each carry them.
#define QUORVANE_WEAK_EXPORT [[gnu::weak]] QUORVANE_EXPORT

namespace quorvane {

/// log2 of a block's bytes on gfx9 to gfx11: 8, 12, 16 or 18 (gfx10.3's
/// variable-size modes aside: swizzle::blockBitsOn).
unsigned swizzleBlockBits(AmdSwizzleMode mode);
/// The same on gfx12 (modes 1 to 7); 0 for other modes.
unsigned swizzleBlockBitsGfx12(AmdSwizzleMode mode);

/// The equation of a mode on a device of ISA major `gfxMajor`, with the
/// device's tile configuration; the zero equation where the generation has
/// no layout for the mode.
QUORVANE_WEAK_EXPORT SwizzleEquation buildSwizzleEquation(std::uint32_t gfxMajor, AmdSwizzleMode mode,
                                                          std::uint8_t log2ElementSize, std::uint32_t tileConfig0,
                                                          std::uint32_t tileConfig1, bool patternSet,
                                                          std::uint32_t tileConfig2);

/// The gfx9 equation; XOR modes fold groups of xorBitsA + xorBitsB and
/// xorBitsC higher bits into the bits from firstXorBit up.
QUORVANE_WEAK_EXPORT SwizzleEquation buildSwizzleEquationGfx9(AmdSwizzleMode mode, std::uint8_t log2ElementSize,
                                                              std::uint32_t xorBitsA, std::uint32_t xorBitsB,
                                                              std::uint32_t xorBitsC, std::uint32_t firstXorBit);

/// Masks of address bits 0 to 7 of gfx9's 256-byte micro-block: x byte bits
/// in bits 0-15, y bits from bit 16.
QUORVANE_WEAK_EXPORT void buildGfx9Block256(AmdSwizzleMode mode, std::uint8_t log2ElementSize,
                                            std::uint64_t (&masks)[40]);

/// Throws where a tiled copy could not move a mode's elements for the
/// device: code 1 where the generation has no layout for it, code 801 (naming
/// the tile configuration) where it has none for the device's tile
/// configuration or one that does not keep a 2D surface's elements apart.
void requireSwizzleEquation(std::uint32_t gfxMajor, AmdSwizzleMode mode, std::uint8_t log2ElementSize,
                            std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet,
                            std::uint32_t tileConfig2);

namespace detail {
/// A mode's pattern-information record on gfx10 (either pattern set) and
/// gfx11; null where the mode has no table or the index is past its end.
QUORVANE_WEAK_EXPORT const swizzle::PatternInfo* getPatInfoGfx10(AmdSwizzleMode mode, std::uint32_t index,
                                                                 bool patternSet);
QUORVANE_WEAK_EXPORT const swizzle::PatternInfo* getPatInfoGfx11(AmdSwizzleMode mode, std::uint32_t index);
} // namespace detail

} // namespace quorvane
