#include "memory/registry_context.h"

#include "core/foundation/thread_state.h"

namespace quorvane {

CUDAContext* owningContext(bool) {
  ThreadState& state = currentThreadState();
  return state.currentContext ? state.currentContext : state.cachedPrimaryContext;
}

} // namespace quorvane
