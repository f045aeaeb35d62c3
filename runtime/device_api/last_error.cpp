// cudaGetLastError and cudaPeekAtLastError: the calling thread's last failed
// runtime-API call. Plain functions: no frame, no initialization.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/thread_state.h"

extern "C" {

QUORVANE_EXPORT cudaError_t cudaGetLastError() {
  auto& lastError = quorvane::currentThreadState().lastError;
  cudaError_t code = lastError.code;
  lastError = veldo::ErrorCodeException<cudaError>();
  return code;
}

QUORVANE_EXPORT cudaError_t cudaPeekAtLastError() {
  return quorvane::currentThreadState().lastError.code;
}

} // extern "C"
