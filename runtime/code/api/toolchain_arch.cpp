// The architecture a compilation targets when its options name none: the
// device of the calling thread's current context.
#include <quorvane/toolchain.h>

#include "context/cuda_context.h"
#include "context/device.h"

namespace quorvane {

const char* Toolchain::CompilationOptions::getArch() const {
  if (!arch.empty()) return arch.c_str();
  return CUDAContext::get(false)->device->agentName.c_str();
}

} // namespace quorvane
