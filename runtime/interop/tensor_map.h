// Tensor maps: the tiled and im2col encodings of a view of a tensor in
// global memory, checked and written into the caller's 128-byte map in a
// plain layout of this runtime's own. Bytes 120 to 127 are not written; a
// refused map is not touched.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <quorvane/export.h>

namespace quorvane {

/// The layout both encodings share; the box fields differ.
struct TensorMapLayout {
  std::uint64_t globalAddress;
  std::uint32_t rank;
  std::uint32_t elementSize;
  std::uint64_t globalDim[5];
  std::uint64_t stride[5];
  union {
    std::uint32_t boxDim[5];
    struct {
      std::int16_t pixelBoxLowerCorner[3];
      std::int16_t pixelBoxUpperCorner[3];
      std::uint32_t channelsPerPixel;
      std::uint32_t pixelsPerColumn;
    } im2col;
  };
  std::uint32_t swizzleWidth;
};
static_assert(sizeof(TensorMapLayout) == 120);

struct TiledTensorMap {
  CUtensorMapDataType dataType;
  std::uint32_t rank;
  void* globalAddress;
  const cuuint64_t* globalDim;
  const cuuint64_t* globalStrides;
  const cuuint32_t* boxDim;
  const cuuint32_t* elementStrides;
  CUtensorMapInterleave interleave;
  CUtensorMapSwizzle swizzle;
};

struct Im2colTensorMap {
  CUtensorMapDataType dataType;
  std::uint32_t rank;
  void* globalAddress;
  const cuuint64_t* globalDim;
  const cuuint64_t* globalStrides;
  const int* pixelBoxLowerCorner;
  const int* pixelBoxUpperCorner;
  std::uint32_t channelsPerPixel;
  std::uint32_t pixelsPerColumn;
  const cuuint32_t* elementStrides;
  CUtensorMapInterleave interleave;
  CUtensorMapSwizzle swizzle;
};

QUORVANE_EXPORT void encodeTiledTensorMap(CUtensorMap* tensorMap, const TiledTensorMap& map);
QUORVANE_EXPORT void encodeIm2colTensorMap(CUtensorMap* tensorMap, const Im2colTensorMap& map);

} // namespace quorvane
