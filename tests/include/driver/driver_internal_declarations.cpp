// The view of the code that defines the exported entry points: no name
// mapping, and the legacy unversioned entry points declared beside the
// current ones under their own names and parameters.
#define QUORVANE_DRIVER_API_INTERNAL
#include <cuda.h>
#include <cudaGL.h>

#include <type_traits>

#if defined(cuMemAlloc) || defined(cuCtxCreate) || defined(cuMemcpyHtoD) || defined(cuGLCtxCreate)
#error "the internal view must not map entry point names"
#endif

template <typename A, typename B>
constexpr bool sameType = std::is_same_v<A, B>;

// 32-bit legacy forms differ from their _v2 forms.
static_assert(sameType<decltype(&cuMemAlloc), CUresult (*)(CUdeviceptr_v1 *, unsigned int)>);
static_assert(sameType<decltype(&cuMemAlloc_v2), CUresult (*)(CUdeviceptr *, size_t)>);
static_assert(sameType<decltype(&cuMemcpy2D), CUresult (*)(const CUDA_MEMCPY2D_v1 *)>);
static_assert(sameType<decltype(&cuArrayCreate), CUresult (*)(CUarray *, const CUDA_ARRAY_DESCRIPTOR_v1 *)>);
static_assert(sameType<decltype(&cuMemGetInfo), CUresult (*)(unsigned int *, unsigned int *)>);
static_assert(!sameType<decltype(&cuGetProcAddress), decltype(&cuGetProcAddress_v2)>);
static_assert(!sameType<decltype(&cuStreamBeginCapture), decltype(&cuStreamBeginCapture_v2)>);
static_assert(!sameType<decltype(&cuStreamGetCaptureInfo), decltype(&cuStreamGetCaptureInfo_v2)>);
static_assert(!sameType<decltype(&cuGraphExecUpdate), decltype(&cuGraphExecUpdate_v2)>);

// Unversioned names whose parameters never changed.
static_assert(sameType<decltype(&cuCtxCreate), decltype(&cuCtxCreate_v2)>);
static_assert(sameType<decltype(&cuCtxDestroy), decltype(&cuCtxDestroy_v2)>);
static_assert(sameType<decltype(&cuStreamWriteValue32), decltype(&cuStreamWriteValue32_v2)>);
static_assert(sameType<decltype(&cuStreamWriteValue32_ptds), decltype(&cuStreamWriteValue32_v2_ptds)>);
static_assert(sameType<decltype(&cuGraphInstantiate), decltype(&cuGraphInstantiateWithFlags)>);
static_assert(sameType<decltype(&cuGLCtxCreate), decltype(&cuGLCtxCreate_v2)>);
static_assert(sameType<decltype(&cuGLMapBufferObject), decltype(&cuGLMapBufferObject_v2_ptds)>);

// Both per-thread spellings of a stream-taking entry point are one signature.
static_assert(sameType<decltype(&cuMemcpyHtoDAsync_v2_ptds), decltype(&cuMemcpyHtoDAsync_v2_ptsz)>);
static_assert(sameType<decltype(&cuMemcpyAsync_ptds), decltype(&cuMemcpyAsync)>);
static_assert(sameType<decltype(&cuLaunchKernel_ptds), decltype(&cuLaunchKernel)>);
static_assert(sameType<decltype(&cuStreamBeginCapture_ptds), decltype(&cuStreamBeginCapture)>);
