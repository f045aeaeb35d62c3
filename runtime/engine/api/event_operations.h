// The bodies of the event entry points, shared by both APIs.
#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "engine/api/stream_handle.h"

namespace veldo::cuda {

void eventCreate(CUevent* out, unsigned flags);
void eventDestroy(CUevent event);
void eventRecord(CUevent event, CUstream stream, unsigned flags);
/// Whether the event's work is done; throws the failure of done work.
bool eventQuery(CUevent event);
void eventSynchronize(CUevent event);
void eventElapsedTime(float* ms, CUevent start, CUevent end);
void ipcGetEventHandle(cudaIpcEventHandle_t* handle, CUevent event);
void ipcOpenEventHandle(CUevent* out, cudaIpcEventHandle_t handle);

/// Records in `event` the completion of everything enqueued on the stream.
void recordOnStream(CUevent_st& event, quorvane::Stream& stream);
/// Records in `event` the completion of every stream of the context.
void recordOnContext(CUevent_st& event, quorvane::CUDAContext& context);

} // namespace veldo::cuda
