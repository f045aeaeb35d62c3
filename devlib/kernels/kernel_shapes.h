// The copy and fill kernels a device library carries: one per access shape
// (A, B, C of bodies.h) and number of dimensions. The device code, the CPU
// twins, the registration and the launchers all walk these lists, so a
// kernel's index means the same everywhere.
#pragma once

#include <cstdint>

namespace quorvane::devlib {

struct AccessShape {
  unsigned alignment;
  unsigned accessBytes;
  unsigned granularity;
};

inline constexpr AccessShape copyShapes[] = {{16, 16, 16}, {16, 16, 4}, {16, 16, 1},
                                             {4, 4, 4},    {4, 4, 1},   {1, 1, 1}};
inline constexpr AccessShape fillShapes[] = {{16, 16, 16}, {16, 16, 1}, {1, 4, 4}, {1, 4, 1},
                                             {1, 2, 2},    {1, 2, 1},   {1, 1, 1}};
inline constexpr unsigned copyShapeCount = sizeof copyShapes / sizeof copyShapes[0];
inline constexpr unsigned fillShapeCount = sizeof fillShapes / sizeof fillShapes[0];
inline constexpr unsigned maxDimensions = 3;

/// The index of shape (a, b, c) in a list.
template <unsigned Count>
constexpr unsigned shapeIndex(const AccessShape (&shapes)[Count], unsigned a, unsigned b, unsigned c) {
  for (unsigned i = 0; i < Count; ++i)
    if (shapes[i].alignment == a && shapes[i].accessBytes == b && shapes[i].granularity == c) return i;
  return Count;
}

/// The kernel of a shape and a number of dimensions (1 to 3).
constexpr unsigned kernelIndex(unsigned shape, unsigned dimensions) { return shape * maxDimensions + dimensions - 1; }

/// The x stride of a block: the 1-dimensional kernels take blocks of up to
/// 1024 items, the others one wave.
constexpr unsigned blockStrideX(unsigned dimensions, unsigned waveSize) { return dimensions == 1 ? 1024 : waveSize; }

/// The tiled-copy builds: per mode with gfx9 to gfx11 layouts (A, C), the
/// generic build (B) and per mode with gfx12 layouts (D).
enum TiledCopyGroup : unsigned { tiledGroupA = 1, tiledGroupB = 2, tiledGroupC = 3, tiledGroupD = 4 };

/// Modes 0 to 31, element sizes 1 to 16 bytes, both directions.
inline constexpr unsigned perModeKernelSlots = 32 * 5 * 2;
constexpr unsigned perModeKernelIndex(unsigned mode, unsigned log2ElementSize, bool toLinear) {
  return mode * 10 + log2ElementSize * 2 + (toLinear ? 1 : 0);
}

/// The modes a group has per-mode kernels for (all of them empty in the
/// generic build, which never chooses them).
constexpr bool hasPerModeKernels(unsigned group, unsigned mode) {
  if (group == tiledGroupA) return (mode >= 1 && mode <= 11) || (mode >= 16 && mode <= 31);
  if (group == tiledGroupD) return mode >= 1 && mode <= 7;
  return mode >= 20 && mode <= 31;
}

} // namespace quorvane::devlib
