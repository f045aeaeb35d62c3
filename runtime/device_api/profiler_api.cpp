// Profiler control is not supported: every entry point answers 801 without a
// frame, so nothing is logged and the last error stays as it was.
#include <cuda.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

extern "C" {

QUORVANE_EXPORT cudaError_t cudaProfilerInitialize(const char*, const char*, cudaOutputMode_t) {
  return cudaErrorNotSupported;
}

QUORVANE_EXPORT cudaError_t cudaProfilerStart() { return cudaErrorNotSupported; }

QUORVANE_EXPORT cudaError_t cudaProfilerStop() { return cudaErrorNotSupported; }

QUORVANE_EXPORT CUresult cuProfilerInitialize(const char*, const char*, CUoutput_mode) {
  return CUDA_ERROR_NOT_SUPPORTED;
}

QUORVANE_EXPORT CUresult cuProfilerStart() { return CUDA_ERROR_NOT_SUPPORTED; }

QUORVANE_EXPORT CUresult cuProfilerStop() { return CUDA_ERROR_NOT_SUPPORTED; }

} // extern "C"
