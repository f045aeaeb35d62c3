#include "engine/api/stream_operations.h"

#include <cstring>
#include <mutex>

#include "context/device.h"
#include "foundation/library_context_access.h"
#include "engine/cuda_event.h"
#include "engine/event_failure.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::Stream;

namespace {

constexpr unsigned eventWaitExternalFlag = 1;

/// The handle names a stream the application may destroy: not a default
/// stream.
void checkDestroyable(CUstream handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "stream");
  if (value <= 2)
    throw ApiError(cudaErrorInvalidResourceHandle, "%s", "A default stream cannot be destroyed");
}

} // namespace

void streamCreate(CUstream* out, unsigned flags) {
  checkNotNull(out, "pStream");
  if (flags > Stream::nonBlockingFlag) throw ApiError(cudaErrorInvalidValue, "%s", "flags contains unknown flag");
  quorvane::ContextUse context = callingThreadContext();
  // A derived context's non-blocking streams live on its parent and
  // remember the context they were made through.
  Stream* stream = context->createStream(flags == 0);
  *out = handleOf(*stream);
}

void streamDestroy(CUstream handle) {
  checkDestroyable(handle);
  Stream& stream = resolveStream(handle);
  // The handle goes now, the stream once its work is done; of two racing
  // destroys one is refused.
  if (!quorvane::retireHandle(&stream, quorvane::HandleKind::stream))
    quorvane::refuseHandle("stream", quorvane::HandleKind::stream);
  contextOf(stream).destroyStreamWhenIdle(stream);
}

void streamSynchronize(CUstream handle) {
  Stream& stream = resolveStream(handle);
  if (stream.isCapturing()) quorvane::refuseDuringCapture(stream, "cudaStreamSynchronize");
  stream.synchronize();
  // The traps of the stream's own context, which need not be the calling
  // thread's (a stream of another device).
  contextOf(stream).checkDeviceTraps();
  callingThreadContext()->checkDeviceTraps();
}

bool streamQuery(CUstream handle) {
  Stream& stream = resolveStream(handle);
  if (stream.isCapturing()) quorvane::refuseDuringCapture(stream, "cudaStreamQuery");
  return stream.query();
}

void streamWaitEvent(CUstream handle, CUevent event, unsigned flags) {
  checkNotNull(event, "event");
  quorvane::checkHandle<CUevent_st>(event, "event");
  if (flags > eventWaitExternalFlag)
    throw ApiError(cudaErrorInvalidValue,
                   "flags (0x%x) contain unknown bit(s) 0x%x. Known flags: cudaEventWaitDefault, "
                   "cudaEventWaitExternal.",
                   flags, flags & ~eventWaitExternalFlag);
  Stream& stream = resolveStream(handle);
  if (stream.isCapturing()) {
    quorvane::captureEventWait(stream, *event, flags);
    return;
  }
  if (flags == eventWaitExternalFlag)
    throw ApiError(cudaErrorIllegalState, "%s",
                   "cudaStreamWaitEvent with External flag is only valid during stream capture");
  if (event->captureGraph) {
    quorvane::joinCaptureThroughEvent(stream, *event);
    return;
  }
  stream.enqueue(stream.getCudaEventWait(*event));
}

void streamAddCallback(CUstream handle, CUstreamCallback callback, void* userData, unsigned flags) {
  checkNotNull(reinterpret_cast<const void*>(callback), "callback");
  if (flags != 0) throw ApiError(cudaErrorInvalidValue, "%s", "flags != 0");
  Stream& stream = resolveStream(handle);
  if (stream.isCapturing()) {
    quorvane::captureStreamCallback(stream, callback, handle, userData);
    return;
  }
  // The callback gets the handle as the caller passed it, and as its status
  // the stored initialization failure, else the failure of the stream's
  // earlier work that is not reported yet, else a trap or failed assertion
  // flagged in the context of that work, left for the next wait to report:
  // it runs after failed work too, so that an application waiting for it
  // does not wait forever.
  stream.addStatusCallback([callback, handle, userData, own = contextOf(stream).trapSource(),
                            failures = stream.getFailures()](const veldo::ErrorCodeException<cudaError>* pending) {
    CUresult status = CUDA_SUCCESS;
    if (const quorvane::ApiError* failure = quorvane::libraryContext()->getInitError()) {
      status = static_cast<CUresult>(failure->code);
    } else if (pending) {
      status = static_cast<CUresult>(pending->code);
    } else {
      quorvane::TrapSources traps{own};
      failures->appendTraps(traps);
      status = static_cast<CUresult>(quorvane::peekTraps(traps));
    }
    callback(handle, status, userData);
  });
}

void launchHostFunc(CUstream handle, CUhostFn function, void* userData) {
  checkNotNull(reinterpret_cast<const void*>(function), "callback");
  Stream& stream = resolveStream(handle);
  contextOf(stream).checkDeviceTraps();
  stream.addCallback("host function", function, userData);
}

void streamGetDevice(CUstream handle, CUdevice* device) {
  checkNotNull(device, "device");
  *device = static_cast<CUdevice>(contextOf(resolveStream(handle)).device->ordinal);
}

void streamGetFlags(CUstream handle, unsigned* flags) {
  checkNotNull(flags, "flags");
  *flags = resolveStream(handle).getFlags();
}

void streamGetPriority(CUstream handle, int* priority) {
  checkNotNull(priority, "p");
  // Every stream has the one priority; the handle must still name one.
  checkStreamHandle(handle);
  *priority = 0;
}

void streamGetId(CUstream handle, unsigned long long* id) {
  checkNotNull(id, "streamId");
  *id = reinterpret_cast<std::uintptr_t>(&resolveStream(handle));
}

quorvane::CUDAContext* greenContextOf(Stream& stream) {
  quorvane::CUDAContext& owner = contextOf(stream);
  if (owner.derived) return &owner;
  // The link changes under the owner's mutex when the green context goes.
  std::lock_guard<std::recursive_mutex> lock(owner.mutex);
  return static_cast<quorvane::CUDAContext*>(stream.greenContext);
}

namespace {

/// The context a stream works in: the green context it was made through,
/// else its owner; refused once that green context is gone.
quorvane::CUDAContext& workingContextOf(Stream& stream) {
  quorvane::CUDAContext& owner = contextOf(stream);
  quorvane::CUDAContext* green = nullptr;
  bool lost = false;
  {
    std::lock_guard<std::recursive_mutex> lock(owner.mutex);
    green = static_cast<quorvane::CUDAContext*>(stream.greenContext);
    lost = (stream.greenContextFlags & Stream::greenContextLost) != 0;
  }
  if (lost)
    throw ApiError(cudaErrorContextIsDestroyed, "%s",
                   "The corresponding green context used to create this stream was destroyed.");
  return green ? *green : owner;
}

} // namespace

void streamGetCtx(CUstream handle, CUcontext* context) {
  checkNotNull(context, "pctx");
  *context = reinterpret_cast<CUcontext>(&workingContextOf(resolveStream(handle)));
}

void streamGetCtx2(CUstream handle, CUcontext* context, CUgreenCtx* greenContext) {
  checkNotNull(context, "pctx");
  checkNotNull(greenContext, "greenCtx");
  quorvane::CUDAContext* owner = &workingContextOf(resolveStream(handle));
  if (owner->derived) {
    *greenContext = reinterpret_cast<CUgreenCtx>(owner);
    *context = reinterpret_cast<CUcontext>(owner->derived->parent);
  } else {
    *greenContext = nullptr;
    *context = reinterpret_cast<CUcontext>(owner);
  }
}

namespace {

/// Where attribute `id` lives in the stream and in the value union; null
/// for an attribute a stream does not keep.
struct AttributeField {
  std::size_t streamOffset;
  std::size_t valueOffset;
  std::size_t size;
};

const AttributeField* attributeField(unsigned id) {
  using quorvane::StreamLaunchAttributes;
  static const AttributeField window{offsetof(StreamLaunchAttributes, accessPolicyWindow),
                                     offsetof(cudaLaunchAttributeValue, accessPolicyWindow),
                                     sizeof(cudaAccessPolicyWindow)};
  static const AttributeField policy{offsetof(StreamLaunchAttributes, synchronizationPolicy),
                                     offsetof(cudaLaunchAttributeValue, syncPolicy), 4};
  static const AttributeField priority{offsetof(StreamLaunchAttributes, priority),
                                       offsetof(cudaLaunchAttributeValue, priority), 4};
  static const AttributeField domainMap{offsetof(StreamLaunchAttributes, memSyncDomainMap),
                                        offsetof(cudaLaunchAttributeValue, memSyncDomainMap), 2};
  static const AttributeField domain{offsetof(StreamLaunchAttributes, memSyncDomain),
                                     offsetof(cudaLaunchAttributeValue, memSyncDomain), 4};
  switch (id) {
  case cudaLaunchAttributeAccessPolicyWindow: return &window;
  case cudaLaunchAttributeSynchronizationPolicy: return &policy;
  case cudaLaunchAttributePriority: return &priority;
  case cudaLaunchAttributeMemSyncDomainMap: return &domainMap;
  case cudaLaunchAttributeMemSyncDomain: return &domain;
  default: return nullptr;
  }
}

/// Null for attribute 0, which is accepted and does nothing.
const AttributeField* checkedAttribute(unsigned id, const void* value) {
  checkNotNull(value, "value");
  if (id == 0) return nullptr;
  const AttributeField* field = attributeField(id);
  if (!field) throw ApiError(cudaErrorInvalidValue, "%s", "attribute is not applicable");
  return field;
}

} // namespace

void streamSetAttribute(CUstream handle, unsigned attribute, const cudaLaunchAttributeValue* value) {
  const AttributeField* field = checkedAttribute(attribute, value);
  Stream& stream = resolveStream(handle);
  if (!field) return;
  std::memcpy(reinterpret_cast<char*>(&stream.attributes) + field->streamOffset,
              reinterpret_cast<const char*>(value) + field->valueOffset, field->size);
}

void streamGetAttribute(CUstream handle, unsigned attribute, cudaLaunchAttributeValue* value) {
  const AttributeField* field = checkedAttribute(attribute, value);
  Stream& stream = resolveStream(handle);
  if (!field) return;
  std::memcpy(reinterpret_cast<char*>(value) + field->valueOffset,
              reinterpret_cast<const char*>(&stream.attributes) + field->streamOffset, field->size);
}

void streamCopyAttributes(CUstream destination, CUstream source) {
  Stream& from = resolveStream(source);
  Stream& to = resolveStream(destination);
  to.attributes = from.attributes;
}

} // namespace veldo::cuda
