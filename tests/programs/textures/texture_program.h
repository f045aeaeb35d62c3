// What the parts of the texture-fetch program share: the check of each
// runtime call, the count of checked values and failures, pitched 2D
// resources, and the parts that main runs from other files.
#pragma once

#include <cuda.h>
#include <cuda_runtime.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define CHECK(call)                                                                       \
  do {                                                                                    \
    const cudaError_t result_ = (call);                                                   \
    if (result_ != cudaSuccess) {                                                         \
      printf("%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(result_)); \
      exit(1);                                                                            \
    }                                                                                     \
  } while (0)

inline int failures = 0;
inline int checks = 0;

inline void expectBits(const char* what, int index, int channel, uint32_t got, uint32_t expected) {
  ++checks;
  if (got == expected) return;
  if (++failures <= 40) printf("%s [%d].%d: got %#x, expected %#x\n", what, index, channel, got, expected);
}

inline void expectNear(const char* what, int index, int channel, float got, float expected, float tolerance) {
  ++checks;
  if (fabsf(got - expected) <= tolerance) return;
  if (++failures <= 40)
    printf("%s [%d].%d: got %.7g, expected %.7g (+- %.3g)\n", what, index, channel, got, expected, tolerance);
}

/// Pitched 2D memory as a resource of the runtime API.
inline cudaResourceDesc pitchedResource(void* data, const cudaChannelFormatDesc& desc, size_t width, size_t height,
                                        size_t pitch) {
  cudaResourceDesc resource = {};
  resource.resType = cudaResourceTypePitch2D;
  resource.res.pitch2D.devPtr = data;
  resource.res.pitch2D.desc = desc;
  resource.res.pitch2D.width = width;
  resource.res.pitch2D.height = height;
  resource.res.pitch2D.pitchInBytes = pitch;
  return resource;
}

/// The same memory as a resource of the driver API, of `channels` channels
/// of `format`.
inline CUDA_RESOURCE_DESC driverResource(const cudaResourceDesc& pitched, CUarray_format format, unsigned channels) {
  CUDA_RESOURCE_DESC resource = {};
  resource.resType = CU_RESOURCE_TYPE_PITCH2D;
  resource.res.pitch2D.devPtr = (CUdeviceptr)pitched.res.pitch2D.devPtr;
  resource.res.pitch2D.format = format;
  resource.res.pitch2D.numChannels = channels;
  resource.res.pitch2D.width = pitched.res.pitch2D.width;
  resource.res.pitch2D.height = pitched.res.pitch2D.height;
  resource.res.pitch2D.pitchInBytes = pitched.res.pitch2D.pitchInBytes;
  return resource;
}

/// Pitched 2D textures at the row pitches programs give them, by the rules
/// of the GPU of `architecture` (its name, as "gfx1100").
void pitchedRows(const char* architecture);
