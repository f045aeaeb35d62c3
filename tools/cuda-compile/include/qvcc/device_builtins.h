// Where a kernel learns its place in the grid and meets its work-group.
// On the GPU these read the hardware's registers and dispatch packet; in a
// CPU twin they read the record of the fiber running the work-item (see
// twin_runner.cpp). Host compiles only parse kernel bodies, so they see the
// twin declarations without ever emitting them.
#pragma once

#ifdef QVCC_DEVICE

namespace qvcc {
__device__ inline uint3 threadIndex() {
  return uint3{__builtin_amdgcn_workitem_id_x(), __builtin_amdgcn_workitem_id_y(), __builtin_amdgcn_workitem_id_z()};
}
__device__ inline uint3 blockIndex() {
  return uint3{__builtin_amdgcn_workgroup_id_x(), __builtin_amdgcn_workgroup_id_y(), __builtin_amdgcn_workgroup_id_z()};
}
__device__ inline dim3 blockDimension() {
  return dim3(__builtin_amdgcn_workgroup_size_x(), __builtin_amdgcn_workgroup_size_y(),
              __builtin_amdgcn_workgroup_size_z());
}
__device__ inline unsigned groupsAlong(unsigned gridSize, unsigned groupSize) {
  return (gridSize + groupSize - 1) / groupSize;
}
__device__ inline dim3 gridDimension() {
  return dim3(groupsAlong(__builtin_amdgcn_grid_size_x(), __builtin_amdgcn_workgroup_size_x()),
              groupsAlong(__builtin_amdgcn_grid_size_y(), __builtin_amdgcn_workgroup_size_y()),
              groupsAlong(__builtin_amdgcn_grid_size_z(), __builtin_amdgcn_workgroup_size_z()));
}
__device__ inline int waveSize() { return __builtin_amdgcn_wavefrontsize(); }
} // namespace qvcc

__device__ inline void __syncthreads() {
  __builtin_amdgcn_fence(__ATOMIC_RELEASE, "workgroup");
  __builtin_amdgcn_s_barrier();
  __builtin_amdgcn_fence(__ATOMIC_ACQUIRE, "workgroup");
}
__device__ inline void __threadfence_block() { __builtin_amdgcn_fence(__ATOMIC_SEQ_CST, "workgroup"); }
__device__ inline void __threadfence() { __builtin_amdgcn_fence(__ATOMIC_SEQ_CST, "agent"); }
__device__ inline void __threadfence_system() { __builtin_amdgcn_fence(__ATOMIC_SEQ_CST, ""); }

#else

#include "qvcc/twin_item.h"

extern "C" __device__ const qvccTwinItem* qvccTwinCurrentItem();
extern "C" __device__ void qvccTwinBarrier();
/// The running item's record, thread-local in twins (qvcc_ir makes it so):
/// read in place, it costs a twin no call.
extern "C" __device__ qvccTwinItem __qvcc_twin_item;

namespace qvcc {
// By reference, so that each member read is a typed field read the
// optimizer keeps apart from the kernel's own memory.
__device__ inline const uint3& threadIndex() { return __qvcc_twin_item.threadIdx; }
__device__ inline const uint3& blockIndex() { return __qvcc_twin_item.blockIdx; }
__device__ inline const dim3& blockDimension() { return __qvcc_twin_item.blockDim; }
__device__ inline const dim3& gridDimension() { return __qvcc_twin_item.gridDim; }
__device__ inline int waveSize() { return __qvcc_twin_item.warpSize; }
} // namespace qvcc

__device__ inline void __syncthreads() { qvccTwinBarrier(); }
__device__ inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
__device__ inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
__device__ inline void __threadfence_system() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

#endif

// CUDA's built-in variables are objects whose members are read through
// properties (clang's -fdeclspec), so their names stay free for members and
// parameters of the same spelling. They are never defined: only the static
// getters are called.
#define QVCC_BUILTIN_VECTOR(type, name, value)                                   \
  struct qvcc_##name##_t {                                                      \
    __declspec(property(get = fetchX)) unsigned x;                              \
    __declspec(property(get = fetchY)) unsigned y;                              \
    __declspec(property(get = fetchZ)) unsigned z;                              \
    __device__ static unsigned fetchX() { return value.x; }                     \
    __device__ static unsigned fetchY() { return value.y; }                     \
    __device__ static unsigned fetchZ() { return value.z; }                     \
    __device__ __attribute__((always_inline)) operator type() const { return value; } \
  };                                                                            \
  extern const __device__ qvcc_##name##_t name
QVCC_BUILTIN_VECTOR(uint3, threadIdx, ::qvcc::threadIndex());
QVCC_BUILTIN_VECTOR(uint3, blockIdx, ::qvcc::blockIndex());
QVCC_BUILTIN_VECTOR(dim3, blockDim, ::qvcc::blockDimension());
QVCC_BUILTIN_VECTOR(dim3, gridDim, ::qvcc::gridDimension());
#undef QVCC_BUILTIN_VECTOR

// A CUDA warp is 32 threads on wave64 and wave32 devices alike (see
// cuda_api/device_warp.h), so code sizing its warps by warpSize agrees with
// the warp primitives.
struct qvcc_warpSize_t {
  __device__ __attribute__((always_inline)) operator int() const { return 32; }
};
extern const __device__ qvcc_warpSize_t warpSize;

// Constructs a twin cannot run fail the compile with this message, never
// the program at run time.
#define QVCC_UNSUPPORTED(what) \
  __attribute__((unavailable(what " is not supported by cuda-compile: its kernels must also run as CPU twins")))
template <typename... A> __device__ QVCC_UNSUPPORTED("surf2Dread (surfaces)") int surf2Dread(A...);
template <typename... A> __device__ QVCC_UNSUPPORTED("surf2Dwrite (surfaces)") void surf2Dwrite(A...);
