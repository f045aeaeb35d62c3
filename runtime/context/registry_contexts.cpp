/*
 * Answers the allocation registry's questions by the contexts' rules: the calling thread's current
 * context, a context's owner, and the memory device behind a context's device.
 */
#include "context/registry_contexts.h"

#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/thread_state.h"
#include "memory/registry_context.h"

namespace quorvane {
namespace {

class ContextRules : public RegistryContexts {
public:
  CUDAContext* current() override { return currentContextOf(currentThreadState()); }
  CUDAContext* owner(CUDAContext* context) override { return CUDAContext::owningContextOf(context); }
  // A context without a device yields null.
  MemoryDevice* device(CUDAContext* context) override { return context->device ? context->device->memory.get() : nullptr; }
};

} // namespace

void installRegistryContexts() {
  // Static, so the pointer handed to setRegistryContexts stays valid after this returns.
  static ContextRules rules;
  setRegistryContexts(&rules);
}

} // namespace quorvane
