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

} // namespace quorvane::Template
