// The event entry points: create, destroy, record, query, synchronize and
// elapsed time.
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/event_operations.h"

extern "C" {

// Each entry runs its body through runApiCallInline under its API name. The driver forms cast the
// runtime error code that it returns to CUresult.
QUORVANE_EXPORT CUresult cuEventCreate(CUevent* phEvent, unsigned int Flags) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuEventCreate", [&] { veldo::cuda::eventCreate(phEvent, Flags); }));
}

QUORVANE_EXPORT cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  return quorvane::runApiCallInline("cudaEventCreateWithFlags", [&] { veldo::cuda::eventCreate(event, flags); });
}

// Equivalent to creating with flags 0.
QUORVANE_EXPORT cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, 0); }

QUORVANE_EXPORT CUresult cuEventDestroy_v2(CUevent hEvent) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuEventDestroy", [&] { veldo::cuda::eventDestroy(hEvent); }));
}

// The unversioned driver name forwards to the _v2 entry, so both report under the name
// "cuEventDestroy".
QUORVANE_EXPORT CUresult cuEventDestroy(CUevent hEvent) { return cuEventDestroy_v2(hEvent); }

QUORVANE_EXPORT cudaError_t cudaEventDestroy(cudaEvent_t event) {
  return quorvane::runApiCallInline("cudaEventDestroy", [&] { veldo::cuda::eventDestroy(event); });
}

QUORVANE_EXPORT CUresult cuEventRecordWithFlags(CUevent hEvent, CUstream hStream, unsigned int flags) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuEventRecordWithFlags", [&] { veldo::cuda::eventRecord(hEvent, hStream, flags); }));
}

QUORVANE_EXPORT CUresult cuEventRecord(CUevent hEvent, CUstream hStream) {
  // Records with flags 0, which the operation treats as an ordinary record.
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuEventRecord", [&] { veldo::cuda::eventRecord(hEvent, hStream, 0); }));
}

QUORVANE_EXPORT cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
  return quorvane::runApiCallInline("cudaEventRecordWithFlags",
                                    [&] { veldo::cuda::eventRecord(event, stream, flags); });
}

QUORVANE_EXPORT cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaEventRecord", [&] { veldo::cuda::eventRecord(event, stream, 0); });
}

// Generates the per-thread default stream variants. Each maps its stream through perThread and
// then calls the plain entry point, so errors are reported under the plain entry's name.
#define QUORVANE_PER_THREAD_RECORD(suffix)                                                                 \
  QUORVANE_EXPORT CUresult cuEventRecord##suffix(CUevent hEvent, CUstream hStream) {                      \
    return cuEventRecord(hEvent, veldo::cuda::perThread(hStream));                                         \
  }                                                                                                        \
  QUORVANE_EXPORT CUresult cuEventRecordWithFlags##suffix(CUevent hEvent, CUstream hStream, unsigned int flags) { \
    return cuEventRecordWithFlags(hEvent, veldo::cuda::perThread(hStream), flags);                         \
  }                                                                                                        \
  QUORVANE_EXPORT cudaError_t cudaEventRecord##suffix(cudaEvent_t event, cudaStream_t stream) {           \
    return cudaEventRecord(event, veldo::cuda::perThread(stream));                                         \
  }                                                                                                        \
  QUORVANE_EXPORT cudaError_t cudaEventRecordWithFlags##suffix(cudaEvent_t event, cudaStream_t stream,    \
                                                               unsigned int flags) {                      \
    return cudaEventRecordWithFlags(event, veldo::cuda::perThread(stream), flags);                         \
  }

// Both suffixes expand to the same mapping through perThread.
QUORVANE_PER_THREAD_RECORD(_ptds)
QUORVANE_PER_THREAD_RECORD(_ptsz)

/// 600 is an answer, not a failure: it is neither logged nor kept as the
/// last error.
QUORVANE_EXPORT cudaError_t cudaEventQuery(cudaEvent_t event) {
  // done starts true so that it has a defined value even if the call throws before setting it. In
  // that case the error code is returned before done is read.
  bool done = true;
  cudaError_t result = quorvane::runApiCallInline("cudaEventQuery", [&] { done = veldo::cuda::eventQuery(event); });
  if (result != cudaSuccess) return result;
  // A pending event becomes cudaErrorNotReady only here, after runApiCallInline has succeeded, so
  // the call wrapper never sees it as an error.
  return done ? cudaSuccess : cudaErrorNotReady;
}

QUORVANE_EXPORT CUresult cuEventQuery(CUevent hEvent) {
  // Same as cudaEventQuery, answering with CUDA_ERROR_NOT_READY when the event is pending.
  bool done = true;
  auto result = static_cast<CUresult>(
      quorvane::runApiCallInline("cuEventQuery", [&] { done = veldo::cuda::eventQuery(hEvent); }));
  if (result != CUDA_SUCCESS) return result;
  return done ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}

QUORVANE_EXPORT CUresult cuEventSynchronize(CUevent hEvent) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuEventSynchronize", [&] { veldo::cuda::eventSynchronize(hEvent); }));
}

QUORVANE_EXPORT cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  return quorvane::runApiCallInline("cudaEventSynchronize", [&] { veldo::cuda::eventSynchronize(event); });
}

// The runtime and driver forms, and the _v2 alias, share one operation that needs both events
// recorded and finished.
QUORVANE_EXPORT CUresult cuEventElapsedTime(float* pMilliseconds, CUevent hStart, CUevent hEnd) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuEventElapsedTime", [&] { veldo::cuda::eventElapsedTime(pMilliseconds, hStart, hEnd); }));
}

QUORVANE_EXPORT CUresult cuEventElapsedTime_v2(float* pMilliseconds, CUevent hStart, CUevent hEnd) {
  // Forwards unchanged, reporting under the name "cuEventElapsedTime".
  return cuEventElapsedTime(pMilliseconds, hStart, hEnd);
}

QUORVANE_EXPORT cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  return quorvane::runApiCallInline("cudaEventElapsedTime", [&] { veldo::cuda::eventElapsedTime(ms, start, end); });
}

QUORVANE_EXPORT CUresult cuIpcGetEventHandle(CUipcEventHandle* pHandle, CUevent event) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuIpcGetEventHandle", [&] {
    // The driver handle is passed through a pointer cast to the runtime handle type, and the
    // operation fills it in place.
    veldo::cuda::ipcGetEventHandle(reinterpret_cast<cudaIpcEventHandle_t*>(pHandle), event);
  }));
}

QUORVANE_EXPORT cudaError_t cudaIpcGetEventHandle(cudaIpcEventHandle_t* handle, cudaEvent_t event) {
  return quorvane::runApiCallInline("cudaIpcGetEventHandle", [&] { veldo::cuda::ipcGetEventHandle(handle, event); });
}

QUORVANE_EXPORT CUresult cuIpcOpenEventHandle(CUevent* phEvent, CUipcEventHandle handle) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuIpcOpenEventHandle", [&] {
    // The handle comes by value, so it is copied byte for byte into the runtime type. The
    // static_assert stops the build if the two types ever differ in size.
    cudaIpcEventHandle_t copy;
    static_assert(sizeof(copy) == sizeof(handle));
    std::memcpy(&copy, &handle, sizeof(copy));
    veldo::cuda::ipcOpenEventHandle(phEvent, copy);
  }));
}

QUORVANE_EXPORT cudaError_t cudaIpcOpenEventHandle(cudaEvent_t* event, cudaIpcEventHandle_t handle) {
  // Attaches a new event object to the interprocess block that the handle names.
  return quorvane::runApiCallInline("cudaIpcOpenEventHandle", [&] { veldo::cuda::ipcOpenEventHandle(event, handle); });
}

} // extern "C"
