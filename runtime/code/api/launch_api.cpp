// The kernel launch entry points of both APIs, with their per-thread
// variants (a null stream is the calling thread's default stream).
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "code/api/launch_operations.h"
#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"

namespace {

// Wraps the body in a std::function, runs it through quorvane::runApiCall under the API name with
// 0 as the last argument, and casts the returned code to CUresult. Only cuLaunchKernel and
// cuLaunchKernelEx use it; the other entry points call runApiCallInline with the lambda directly.
template <typename Body> CUresult driverClosure(const char* apiName, Body&& body) {
  std::function<void()> run = std::forward<Body>(body);
  return static_cast<CUresult>(quorvane::runApiCall(apiName, run, 0));
}

// Turns three scalar extents into a dim3, so the driver entry points, which take grid and block as
// separate numbers, hand the launch bodies the same shape type as the runtime entry points.
dim3 extent(unsigned x, unsigned y, unsigned z) { return dim3(x, y, z); }

const cudaLaunchAttribute* attributesOf(const CUlaunchConfig& config) {
  // Both APIs lay an attribute out as a 32-bit id and a 64-byte value.
  static_assert(sizeof(CUlaunchAttribute) == sizeof(cudaLaunchAttribute));
  // The matching element size means that stepping through numAttrs entries of the reinterpreted
  // array covers exactly the bytes of the driver's list.
  return reinterpret_cast<const cudaLaunchAttribute*>(config.attrs);
}

} // namespace

extern "C" {

// Passes an attribute count of 0 and a null list, so the attribute check in launchDriverKernel has
// nothing to test. A non-null extra takes precedence over kernelParams there.
QUORVANE_EXPORT CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                                        unsigned int gridDimZ, unsigned int blockDimX, unsigned int blockDimY,
                                        unsigned int blockDimZ, unsigned int sharedMemBytes, CUstream hStream,
                                        void** kernelParams, void** extra) {
  return driverClosure("cuLaunchKernel", [&] {
    veldo::cuda::launchDriverKernel(f, extent(gridDimX, gridDimY, gridDimZ), extent(blockDimX, blockDimY, blockDimZ),
                                    sharedMemBytes, hStream, kernelParams, extra, 0, nullptr);
  });
}

QUORVANE_EXPORT CUresult cuLaunchKernelEx(const CUlaunchConfig* config, CUfunction f, void** kernelParams,
                                          void** extra) {
  return driverClosure("cuLaunchKernelEx", [&] {
    // The config is checked inside the closure before any field is read, because the extents,
    // stream, shared memory size and attribute list all come from it. A null config therefore
    // fails through the call's error path instead of being dereferenced.
    veldo::cuda::checkNotNull(config, "config");
    veldo::cuda::launchDriverKernel(f, extent(config->gridDimX, config->gridDimY, config->gridDimZ),
                                    extent(config->blockDimX, config->blockDimY, config->blockDimZ),
                                    config->sharedMemBytes, config->hStream, kernelParams, extra,
                                    config->numAttrs, attributesOf(*config));
  });
}

// Goes through runApiCallInline instead of driverClosure and casts its result to CUresult. The
// argument order changes because launchCooperativeKernel takes the kernel parameters before the
// shared memory size. The CUfunction is passed where a host function pointer is expected.
QUORVANE_EXPORT CUresult cuLaunchCooperativeKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                                                   unsigned int gridDimZ, unsigned int blockDimX,
                                                   unsigned int blockDimY, unsigned int blockDimZ,
                                                   unsigned int sharedMemBytes, CUstream hStream,
                                                   void** kernelParams) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuLaunchCooperativeKernel", [&] {
    veldo::cuda::launchCooperativeKernel(f, extent(gridDimX, gridDimY, gridDimZ),
                                         extent(blockDimX, blockDimY, blockDimZ), kernelParams, sharedMemBytes,
                                         hStream);
  }));
}

// func is the host-side address of the kernel. launchKernelFromHostStub looks up the kernel symbol
// for the device of the resolved stream, not for the current device.
QUORVANE_EXPORT cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                             size_t sharedMem, cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaLaunchKernel", [&] {
    veldo::cuda::launchKernelFromHostStub(func, gridDim, blockDim, args, sharedMem, stream);
  });
}

// Before launching, the body checks that the whole grid can be resident at once on the stream's
// device. It also resets that stream's barrier word, except during stream capture.
QUORVANE_EXPORT cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                                        size_t sharedMem, cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaLaunchCooperativeKernel", [&] {
    veldo::cuda::launchCooperativeKernel(func, gridDim, blockDim, args, sharedMem, stream);
  });
}

// The config is checked for null before it is dereferenced. The stream, shape, dynamic shared
// memory and attribute list are all taken from it.
QUORVANE_EXPORT cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  return quorvane::runApiCallInline("cudaLaunchKernelExC", [&] {
    veldo::cuda::checkNotNull(config, "config");
    veldo::cuda::launchKernelFromConfig(*config, func, args);
  });
}

// cudaConfigureCall, cudaSetupArgument and cudaLaunch must be called in that order on one thread.
// Configure pushes a shape and stream onto a thread-local stack. Setup copies argument bytes into
// the top entry at the given offset. Launch pops that entry and launches it. Setup or launch with
// nothing configured fails with cudaErrorLaunchFailure.
QUORVANE_EXPORT cudaError_t cudaConfigureCall(dim3 gridDim, dim3 blockDim, size_t sharedMem, cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaConfigureCall", [&] {
    veldo::cuda::pushLaunchConfiguration(gridDim, blockDim, sharedMem, stream);
  });
}

QUORVANE_EXPORT cudaError_t cudaSetupArgument(const void* arg, size_t size, size_t offset) {
  return quorvane::runApiCallInline("cudaSetupArgument",
                                    [&] { veldo::cuda::setupLaunchArgument(arg, size, offset); });
}

QUORVANE_EXPORT cudaError_t cudaLaunch(const void* func) {
  return quorvane::runApiCallInline("cudaLaunch", [&] { veldo::cuda::launchConfigured(func); });
}

// Generates one set of stream-taking entry points per name suffix. Each set maps its stream
// through perThread and forwards to the plain entry point. In the Ex forms the stream sits inside
// the config, so a null config or a non-null stream is forwarded unchanged, and only a null stream
// gets a local copy carrying the per-thread stream. The caller's struct is never modified.
// cudaSetupArgument and cudaLaunch get no variants because they take no stream.
#define QUORVANE_LAUNCH_PER_THREAD(suffix)                                                                    \
  QUORVANE_EXPORT CUresult cuLaunchKernel##suffix(CUfunction f, unsigned gx, unsigned gy, unsigned gz,         \
                                                  unsigned bx, unsigned by, unsigned bz, unsigned shared,      \
                                                  CUstream s, void** params, void** extra) {                   \
    return cuLaunchKernel(f, gx, gy, gz, bx, by, bz, shared, veldo::cuda::perThread(s), params, extra);        \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuLaunchKernelEx##suffix(const CUlaunchConfig* config, CUfunction f, void** params, \
                                                    void** extra) {                                           \
    if (!config || config->hStream) return cuLaunchKernelEx(config, f, params, extra);                         \
    CUlaunchConfig copy = *config;                                                                            \
    copy.hStream = veldo::cuda::perThread(nullptr);                                                           \
    return cuLaunchKernelEx(&copy, f, params, extra);                                                         \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuLaunchCooperativeKernel##suffix(CUfunction f, unsigned gx, unsigned gy,           \
                                                             unsigned gz, unsigned bx, unsigned by,           \
                                                             unsigned bz, unsigned shared, CUstream s,        \
                                                             void** params) {                                 \
    return cuLaunchCooperativeKernel(f, gx, gy, gz, bx, by, bz, shared, veldo::cuda::perThread(s), params);    \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaLaunchKernel##suffix(const void* func, dim3 grid, dim3 block, void** args,   \
                                                       size_t shared, cudaStream_t s) {                       \
    return cudaLaunchKernel(func, grid, block, args, shared, veldo::cuda::perThread(s));                      \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaLaunchCooperativeKernel##suffix(const void* func, dim3 grid, dim3 block,     \
                                                                  void** args, size_t shared,                 \
                                                                  cudaStream_t s) {                           \
    return cudaLaunchCooperativeKernel(func, grid, block, args, shared, veldo::cuda::perThread(s));           \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaLaunchKernelExC##suffix(const cudaLaunchConfig_t* config, const void* func,  \
                                                          void** args) {                                      \
    if (!config || config->stream) return cudaLaunchKernelExC(config, func, args);                             \
    cudaLaunchConfig_t copy = *config;                                                                        \
    copy.stream = veldo::cuda::perThread(nullptr);                                                            \
    return cudaLaunchKernelExC(&copy, func, args);                                                            \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaConfigureCall##suffix(dim3 grid, dim3 block, size_t shared, cudaStream_t s) { \
    return cudaConfigureCall(grid, block, shared, veldo::cuda::perThread(s));                                 \
  }

// Both suffixes expand to identical bodies.
QUORVANE_LAUNCH_PER_THREAD(_ptds)
QUORVANE_LAUNCH_PER_THREAD(_ptsz)

} // extern "C"
