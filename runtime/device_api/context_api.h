// Bodies of the context entry points that green and execution contexts, and
// the runtime's device entry points, share.
#pragma once

#include <cuda.h>
#include <quorvane/export.h>

namespace quorvane {
class CUDAContext;
}

namespace veldo::cuda {

/// The device of `ctx`, or of the calling thread's context when null.
void ctxGetDevice(CUdevice* device, CUcontext ctx);
/// Waits for every stream of `ctx` (null: the calling thread's context),
/// then reports a device trap the context's kernels raised.
void ctxSynchronize(CUcontext ctx);

/// Pops or invalidates the calling thread's entries for `ctx`, then destroys
/// and frees it. Primary contexts and contexts already destroyed are refused.
QUORVANE_EXPORT void ctxDestroy(quorvane::CUDAContext* ctx);
/// Not available until events exist: refuses null handles, then 801.
QUORVANE_EXPORT void ctxRecordEvent(quorvane::CUDAContext* ctx, CUevent event);
QUORVANE_EXPORT void ctxWaitEvent(quorvane::CUDAContext* ctx, CUevent event);

} // namespace veldo::cuda
