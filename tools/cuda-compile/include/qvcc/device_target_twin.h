// The CPU-twin form of the target operations the device headers are
// written in (the AMDGPU form is include/cuda/cuda_api/device_target_amdgpu.h).
// Lanes of a warp are the fibers of 32 consecutive work-items of a group,
// which meet in the twin runner (twin_warp.cpp) as they meet at
// __syncthreads; time is the host's; the math library is the host's libm,
// and CUDA's functions beyond it are computed in long double.
#pragma once

#define QUORVANE_DEVICE_TARGET_HOST 1

#include "cuda_api/device_texture_request.h"

extern "C" {
/// Waits until every lane of `mask` that exists and has not finished meets
/// here, then gives each taking part lane's value by lane and returns those
/// lanes.
__device__ unsigned qvccTwinWarpGather(unsigned mask, unsigned long long value, unsigned long long* values);
/// The lanes of the warp that reach this call together: those waiting here
/// once every other lane of the warp waits elsewhere or finished.
__device__ unsigned qvccTwinWarpActiveMask();
/// Waits until every existing, unfinished item of the group among
/// [first, first + size) meets here.
__device__ void qvccTwinTileSync(unsigned first, unsigned size);
/// Lets the group's other items run before this one goes on.
__device__ void qvccTwinYield();
/// Waits until none of the group's items can go on without the others
/// (each waits here, at a meeting, or has finished); all waiting here then
/// go on. Placed by qvcc_ir between shared-memory loads and stores.
__device__ void qvccTwinStep();
/// Waits until every work-group of the grid arrives here.
__device__ void qvccTwinGridSync();
/// The address the launch's hidden arguments give for the grid barrier word.
__device__ const void* qvccTwinGridBarrierWord();
/// The texture unit of the twins (twin_texture.cpp): four 32-bit channels
/// of a sampled texel, and of a linear texture's texel by index.
__device__ void qvccTwinTextureSample(const quorvane_device::TextureRequest* request, unsigned* texel);
__device__ void qvccTwinTextureFetch(unsigned long long handle, int index, unsigned* texel);
}

namespace quorvane_device {

__device__ inline unsigned linearThread() {
  const uint3 t = threadIdx;
  const dim3 b = blockDim;
  return t.x + b.x * (t.y + b.y * t.z);
}
__device__ inline unsigned laneId() { return linearThread() & 31u; }
__device__ inline unsigned activeMask() { return qvccTwinWarpActiveMask(); }

__device__ inline unsigned warpGather(unsigned mask, unsigned long long value, unsigned long long* values) {
  return qvccTwinWarpGather(mask, value, values);
}
__device__ inline unsigned warpVote(unsigned mask, bool predicate, unsigned* participants) {
  unsigned long long values[32];
  *participants = qvccTwinWarpGather(mask, predicate, values);
  unsigned votes = 0;
  for (unsigned lane = 0; lane < 32; ++lane)
    if ((*participants >> lane & 1u) && values[lane]) votes |= 1u << lane;
  return votes;
}
__device__ inline unsigned long long warpShuffle64(unsigned mask, unsigned long long value, unsigned source) {
  unsigned long long values[32];
  const unsigned participants = qvccTwinWarpGather(mask, value, values);
  return (participants >> source & 1u) ? values[source] : value;
}
__device__ inline unsigned warpShuffle32(unsigned mask, unsigned value, unsigned source) {
  return static_cast<unsigned>(warpShuffle64(mask, value, source));
}
__device__ inline void warpSync(unsigned mask) {
  unsigned long long values[32];
  qvccTwinWarpGather(mask, 0, values);
}

/// The threads [first, first + size) of the block meet (a tile of more
/// than a warp); the runner needs nothing readied for it.
__device__ inline void tileBarrierReset(unsigned, unsigned) {}
__device__ inline void tileSync(unsigned first, unsigned size) { qvccTwinTileSync(first, size); }

__device__ inline unsigned long long clockCounter() { return __builtin_readcyclecounter(); }
/// A sleeping item lets the others of its group run: a twin's items take
/// turns on one thread, so an item that waits for another must yield.
__device__ inline void sleepNanoseconds(unsigned) { qvccTwinYield(); }

__device__ inline bool gridSyncAvailable() { return qvccTwinGridBarrierWord() != nullptr; }
__device__ inline void gridSync() { qvccTwinGridSync(); }

__device__ inline uint4 textureSample(const TextureRequest& request) {
  unsigned texel[4];
  qvccTwinTextureSample(&request, texel);
  return uint4{texel[0], texel[1], texel[2], texel[3]};
}
__device__ inline uint4 textureFetchLinear(unsigned long long handle, int index) {
  unsigned texel[4];
  qvccTwinTextureFetch(handle, index, texel);
  return uint4{texel[0], texel[1], texel[2], texel[3]};
}

} // namespace quorvane_device

#include "qvcc/device_math_twin.h"
