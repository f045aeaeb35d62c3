/*
 * Gives the memory registry its context rules through one function-local static object, installed
 * by installRegistryContexts: the calling thread's current context, the context that owns a given
 * one, and a context's memory device.
 */
#include "core/registry_contexts.h"

#include "core/cuda_context.h"
#include "core/cuda_context_registry.h"
#include "core/device.h"
#include "core/device_seams.h"
#include "core/foundation/thread_state.h"
#include "memory/registry_context.h"

namespace quorvane {
namespace {

class ContextRules : public RegistryContexts {
public:
  CUDAContext* current() override { return currentContextOf(currentThreadState()); }
  CUDAContext* owner(CUDAContext* context) override { return CUDAContext::owningContextOf(context); }
  // A context with no device answers null.
  MemoryDevice* device(CUDAContext* context) override { return context->device ? context->device->memory.get() : nullptr; }
};

} // namespace

void installRegistryContexts() {
  static ContextRules rules;
  setRegistryContexts(&rules);
}

} // namespace quorvane
