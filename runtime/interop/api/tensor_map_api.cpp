// The tensor-map entry points. l2Promotion and oobFill are accepted and
// have no effect.
#include <functional>

#include <cuda.h>
#include <quorvane/export.h>

#include "interop/api/interop_api_call.h"
#include "interop/tensor_map.h"

namespace veldo::cuda {
namespace {


// Throws so the call frame reports cudaErrorNotSupported. Because it never returns, callers can
// use it as a whole lambda body.
[[noreturn]] void refuseUnsupported(const char* text) {
  throw quorvane::ApiError(cudaErrorNotSupported, "%s", text);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuTensorMapEncodeTiled(CUtensorMap* tensorMap, CUtensorMapDataType tensorDataType,
                                                cuuint32_t tensorRank, void* globalAddress,
                                                const cuuint64_t* globalDim, const cuuint64_t* globalStrides,
                                                const cuuint32_t* boxDim, const cuuint32_t* elementStrides,
                                                CUtensorMapInterleave interleave, CUtensorMapSwizzle swizzle,
                                                CUtensorMapL2promotion, CUtensorMapFloatOOBfill) {
  // The named arguments are gathered into a TiledTensorMap outside the call frame. The result is
  // then captured by value, because driverApiCall takes its body as a std::function.
  const quorvane::TiledTensorMap map{tensorDataType, tensorRank,     globalAddress, globalDim, globalStrides,
                                     boxDim,         elementStrides, interleave,    swizzle};
  // driverApiCall casts the frame's runtime code to CUresult, so encoding errors reach the caller
  // as driver codes with the same numbers.
  return veldo::cuda::driverApiCall("cuTensorMapEncodeTiled", [=] { quorvane::encodeTiledTensorMap(tensorMap, map); });
}

QUORVANE_EXPORT CUresult cuTensorMapEncodeIm2col(CUtensorMap* tensorMap, CUtensorMapDataType tensorDataType,
                                                 cuuint32_t tensorRank, void* globalAddress,
                                                 const cuuint64_t* globalDim, const cuuint64_t* globalStrides,
                                                 const int* pixelBoxLowerCorner, const int* pixelBoxUpperCorner,
                                                 cuuint32_t channelsPerPixel, cuuint32_t pixelsPerColumn,
                                                 const cuuint32_t* elementStrides, CUtensorMapInterleave interleave,
                                                 CUtensorMapSwizzle swizzle, CUtensorMapL2promotion,
                                                 CUtensorMapFloatOOBfill) {
  // The im2col form adds the pixel-box corner arrays and the channel and pixel counts, then
  // follows the same gather, capture and encode path as the tiled form.
  const quorvane::Im2colTensorMap map{tensorDataType,      tensorRank,          globalAddress,    globalDim,
                                      globalStrides,       pixelBoxLowerCorner, pixelBoxUpperCorner,
                                      channelsPerPixel,    pixelsPerColumn,     elementStrides,   interleave,
                                      swizzle};
  // tensorMap is written only by the encoder inside the frame, so an error thrown there is
  // returned as a code instead of escaping.
  return veldo::cuda::driverApiCall("cuTensorMapEncodeIm2col", [=] { quorvane::encodeIm2colTensorMap(tensorMap, map); });
}

// Every argument is unnamed and ignored. The call always fails with cudaErrorNotSupported, and
// tensorMap is never written.
QUORVANE_EXPORT CUresult cuTensorMapEncodeIm2colWide(CUtensorMap*, CUtensorMapDataType, cuuint32_t, void*,
                                                     const cuuint64_t*, const cuuint64_t*, int, int, cuuint32_t,
                                                     cuuint32_t, const cuuint32_t*, CUtensorMapInterleave,
                                                     CUtensorMapIm2ColWideMode, CUtensorMapSwizzle,
                                                     CUtensorMapL2promotion, CUtensorMapFloatOOBfill) {
  return veldo::cuda::driverApiCall("cuTensorMapEncodeIm2colWide",
                    [] { veldo::cuda::refuseUnsupported("cuTensorMapEncodeIm2colWide: Not supported by VELDO yet :("); });
}

// Also always refused with cudaErrorNotSupported, leaving the tensor map untouched.
QUORVANE_EXPORT CUresult cuTensorMapReplaceAddress(CUtensorMap*, void*) {
  return veldo::cuda::driverApiCall("cuTensorMapReplaceAddress",
                    [] { veldo::cuda::refuseUnsupported("cuTensorMapReplaceAddress: Not supported by VELDO yet :("); });
}

} // extern "C"
