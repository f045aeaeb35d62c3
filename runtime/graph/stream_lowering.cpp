#include "graph/stream_lowering.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

namespace quorvane::Template {

namespace {

[[noreturn]] void notSupported(const char* what) {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorNotSupported, "%s nodes cannot run in graphs yet", what);
}

} // namespace

StreamWork lowerKernelLaunch(const LoweringTarget&, const KernelNode&) { notSupported("Kernel"); }

StreamWork lowerDeviceCopy(const LoweringTarget&, const CopyNode&) { notSupported("Memory copy"); }

StreamWork lowerFill(const LoweringTarget&, const FillNode&) { notSupported("Memory set"); }

StreamWork lowerEventRecord(const LoweringTarget&, const EventRecordNode&, LoweredGraph&) {
  notSupported("Event record");
}

StreamWork lowerEventWait(const LoweringTarget&, const EventWaitNode&, LoweredGraph&) { notSupported("Event wait"); }

} // namespace quorvane::Template

namespace quorvane::Template {

void installRecordedEvent(CUevent_st*, const quorvane::Graph::EventPtr&) { notSupported("Event record"); }

quorvane::Graph::EventPtr currentEventOf(CUevent_st*) { notSupported("Event wait"); }

} // namespace quorvane::Template
