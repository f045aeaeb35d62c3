// Reports the traps of the contexts whose work a wait covered.
#include "engine/trap_sources.h"

#include "context/context_use.h"
#include "context/cuda_context.h"

namespace quorvane {

void reportTraps(std::span<const TrapSource> sources) {
  for (const TrapSource& source : sources) {
    // Held while its flags are read: a destroy or reset waits for the use.
    ContextUse use = ContextUse::ifLive(source.context, source.serial);
    if (use.get()) use->checkDeviceTraps();
  }
}

cudaError_t peekTraps(std::span<const TrapSource> sources) {
  for (const TrapSource& source : sources) {
    ContextUse use = ContextUse::ifLive(source.context, source.serial);
    if (!use.get()) continue;
    if (const cudaError_t code = use->peekDeviceTraps(); code != cudaSuccess) return code;
  }
  return cudaSuccess;
}

TrapSource CUDAContext::trapSource() { return {this, getSerial()}; }

} // namespace quorvane
