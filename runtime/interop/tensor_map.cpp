/*
 * Validates tiled and im2col tensor-map requests and writes each one as a TensorMapLayout. Each
 * encoder first checks its rank, then runs the shared checks of checkCommon, then checks its own
 * box fields. commonLayout fills in the address, dimensions, strides and swizzle width. write
 * copies the finished layout into the map only after every check has passed, so a refused request
 * leaves the map unchanged.
 */
#include "interop/tensor_map.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

/// Bytes per element by data type, for the 13 types the encoders take.
constexpr std::uint32_t elementSizes[] = {1, 2, 4, 4, 8, 8, 2, 4, 8, 2, 4, 4, 4};

/// The checks both encodings share, in their order; returns the element
/// size.
std::uint32_t checkCommon(CUtensorMapInterleave interleave, CUtensorMapSwizzle swizzle,
                          CUtensorMapDataType dataType, std::uint32_t rank, const cuuint32_t* elementStrides) {
  if (interleave != CU_TENSOR_MAP_INTERLEAVE_NONE)
    throw ApiError(cudaErrorNotSupported, "%s", "only CU_TENSOR_MAP_INTERLEAVE_NONE is supported");
  if (static_cast<std::uint32_t>(swizzle) > 3) refuseValue("unknown swizzle mode");
  // The data type indexes elementSizes directly, so any type past its 13 entries is refused before
  // the lookup.
  if (static_cast<std::uint32_t>(dataType) >= std::size(elementSizes))
    throw ApiError(cudaErrorNotSupported, "%s", "unsupported tensorDataType");
  checkNotNull(elementStrides, "elementStrides");
  for (std::uint32_t i = 0; i < rank; ++i)
    if (elementStrides[i] != 1) throw ApiError(cudaErrorNotSupported, "%s", "only elementStrides of 1 are supported");
  return elementSizes[dataType];
}

std::uint32_t swizzleWidth(CUtensorMapSwizzle swizzle) {
  // 16 shifted by the swizzle enumerator gives the row width in bytes: 1 gives 32, 2 gives 64, 3
  // gives 128, and no swizzle gives 0.
  return swizzle == CU_TENSOR_MAP_SWIZZLE_NONE ? 0 : 16u << static_cast<std::uint32_t>(swizzle);
}

/// Address, rank, element size, dimensions, strides and swizzle width.
TensorMapLayout commonLayout(void* globalAddress, std::uint32_t rank, std::uint32_t elementSize,
                             const cuuint64_t* globalDim, const cuuint64_t* globalStrides,
                             CUtensorMapSwizzle swizzle) {
  checkNotNull(globalDim, "globalDim");
  // Rank 1 has only the innermost stride, which is the element size, so globalStrides is not read
  // then.
  if (rank > 1) checkNotNull(globalStrides, "globalStrides");
  TensorMapLayout layout{};
  layout.globalAddress = reinterpret_cast<std::uint64_t>(globalAddress);
  layout.rank = rank;
  layout.elementSize = elementSize;
  for (std::uint32_t i = 0; i < rank; ++i) layout.globalDim[i] = globalDim[i];
  layout.stride[0] = elementSize;
  // globalStrides holds the strides of dimensions 1 and up; dimension 0 always steps by one
  // element.
  for (std::uint32_t i = 1; i < rank; ++i) layout.stride[i] = globalStrides[i - 1];
  layout.swizzleWidth = swizzleWidth(swizzle);
  return layout;
}

void write(CUtensorMap* tensorMap, const TensorMapLayout& layout) {
  std::memcpy(tensorMap->opaque, &layout, sizeof layout);
}

std::int16_t cornerOf(int value) {
  if (value < -32768 || value > 32767) refuseValue("pixelBox corners must fit in int16");
  return static_cast<std::int16_t>(value);
}

} // namespace

void encodeTiledTensorMap(CUtensorMap* tensorMap, const TiledTensorMap& map) {
  checkNotNull(tensorMap, "tensorMap");
  if (map.rank < 1 || map.rank > 5) refuseValue("tensorRank must be 1..5");
  const std::uint32_t elementSize = checkCommon(map.interleave, map.swizzle, map.dataType, map.rank, map.elementStrides);
  checkNotNull(map.boxDim, "boxDim");
  for (std::uint32_t i = 0; i < map.rank; ++i)
    if (map.boxDim[i] == 0) refuseValue("boxDim entries must be >= 1");
  // The product is taken in 64 bits; for example, a 128-byte swizzle with 4-byte elements needs a
  // boxDim[0] of 32.
  if (map.swizzle != CU_TENSOR_MAP_SWIZZLE_NONE &&
      std::uint64_t{map.boxDim[0]} * elementSize != swizzleWidth(map.swizzle))
    refuseValue("boxDim[0]*elementSize must equal swizzle row width");
  TensorMapLayout layout =
      commonLayout(map.globalAddress, map.rank, elementSize, map.globalDim, map.globalStrides, map.swizzle);
  for (std::uint32_t i = 0; i < map.rank; ++i) layout.boxDim[i] = map.boxDim[i];
  write(tensorMap, layout);
}

void encodeIm2colTensorMap(CUtensorMap* tensorMap, const Im2colTensorMap& map) {
  checkNotNull(tensorMap, "tensorMap");
  if (map.rank < 3 || map.rank > 5) refuseValue("tensorRank must be 3..5");
  const std::uint32_t elementSize = checkCommon(map.interleave, map.swizzle, map.dataType, map.rank, map.elementStrides);
  checkNotNull(map.pixelBoxLowerCorner, "pixelBoxLowerCorner");
  checkNotNull(map.pixelBoxUpperCorner, "pixelBoxUpperCorner");
  TensorMapLayout layout{};
  // Corners cover only the rank − 2 spatial dimensions: rank 3 writes one pair and rank 5 all
  // three.
  for (std::uint32_t i = 0; i + 2 < map.rank; ++i) {
    layout.im2col.pixelBoxLowerCorner[i] = cornerOf(map.pixelBoxLowerCorner[i]);
    layout.im2col.pixelBoxUpperCorner[i] = cornerOf(map.pixelBoxUpperCorner[i]);
  }
  const TensorMapLayout common =
      commonLayout(map.globalAddress, map.rank, elementSize, map.globalDim, map.globalStrides, map.swizzle);
  // Copies only the fields before the union, so the corners written above survive; copying all of
  // common would overwrite them with its zeroed boxDim.
  std::memcpy(&layout, &common, offsetof(TensorMapLayout, boxDim));
  // swizzleWidth lies after the union, outside the copied prefix.
  layout.swizzleWidth = common.swizzleWidth;
  layout.im2col.channelsPerPixel = map.channelsPerPixel;
  layout.im2col.pixelsPerColumn = map.pixelsPerColumn;
  write(tensorMap, layout);
}

} // namespace quorvane
