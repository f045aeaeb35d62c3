// The bodies of the stream entry points, shared by both APIs.
#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "engine/api/stream_handle.h"

namespace veldo::cuda {

void streamCreate(CUstream* out, unsigned flags);
void streamDestroy(CUstream stream);
void streamSynchronize(CUstream stream);
/// Whether everything enqueued is done; throws the failure of done work.
bool streamQuery(CUstream stream);
void streamWaitEvent(CUstream stream, CUevent event, unsigned flags);
void streamAddCallback(CUstream stream, CUstreamCallback callback, void* userData, unsigned flags);
void launchHostFunc(CUstream stream, CUhostFn function, void* userData);

void streamGetDevice(CUstream stream, CUdevice* device);
void streamGetFlags(CUstream stream, unsigned* flags);
void streamGetPriority(CUstream handle, int* priority);
void streamGetId(CUstream stream, unsigned long long* id);
void streamGetCtx(CUstream stream, CUcontext* context);
void streamGetCtx2(CUstream stream, CUcontext* context, CUgreenCtx* greenContext);
/// The green context a stream belongs to or was made through; null for
/// none, and once that green context is gone.
quorvane::CUDAContext* greenContextOf(quorvane::Stream& stream);
void streamSetAttribute(CUstream stream, unsigned attribute, const cudaLaunchAttributeValue* value);
void streamGetAttribute(CUstream stream, unsigned attribute, cudaLaunchAttributeValue* value);
void streamCopyAttributes(CUstream destination, CUstream source);

} // namespace veldo::cuda
