/*
 * Keeps the installed rules in one atomic pointer. owningContext and deviceOfContext use those
 * rules when they are set, and otherwise fall back to the calling thread's state.
 */
#include "memory/registry_context.h"

#include <atomic>

#include "foundation/thread_state.h"

namespace quorvane {
namespace {

std::atomic<RegistryContexts*> installedContexts{nullptr};

} // namespace

RegistryContexts::~RegistryContexts() = default;

MemoryDevice* RegistryContexts::device(CUDAContext*) { return nullptr; }

RegistryContexts* setRegistryContexts(RegistryContexts* contexts) {
  return installedContexts.exchange(contexts, std::memory_order_acq_rel);
}

CUDAContext* owningContext(bool parent) {
  if (RegistryContexts* contexts = installedContexts.load(std::memory_order_acquire)) {
    CUDAContext* context = contexts->current();
    // The owner is asked for only with parent and a non-null current context; a null current comes
    // back as null.
    return parent && context ? contexts->owner(context) : context;
  }
  ThreadState& state = currentThreadState();
  // Without installed rules no owner mapping exists, so parent is ignored.
  return state.currentContext ? state.currentContext : state.cachedPrimaryContext;
}

MemoryDevice* deviceOfContext(CUDAContext* context) {
  RegistryContexts* contexts = installedContexts.load(std::memory_order_acquire);
  return contexts && context ? contexts->device(context) : nullptr;
}

} // namespace quorvane
