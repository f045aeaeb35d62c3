#include "context/cuda_context_registry.h"

#include <mutex>

#include "foundation/api_error.h"
#include "context/cuda_context.h"
#include "foundation/initialized_context.h"
#include "foundation/library_context_access.h"
#include "context/primary_context.h"
#include "foundation/runtime_api_scope.h"
#include "foundation/thread_state.h"

namespace quorvane {

std::atomic<std::uint64_t> contextEpoch{0};

namespace {

std::atomic<std::uint64_t> serialCounter{0};

/// A runtime-API call's resolution holds the primary context it resolves to
/// (primary_context.h). Every call resolves, so this reads before it writes:
/// a thread-local flag, then the context's hold, which is written once per
/// hold.
CUDAContext* withRuntimeHold(CUDAContext* context) {
  if (runtimeApiCallRunning && context->runtimeHold.load(std::memory_order_relaxed) == CUDAContext::RuntimeHold::unheld)
      [[unlikely]]
    holdForRuntime(*context);
  return context;
}

bool isLiveLocked(LibraryContext& library, const CUDAContext* context, std::uint64_t serial) {
  auto found = library.contexts.find(const_cast<CUDAContext*>(context));
  if (found == library.contexts.end()) return false;
  // Only a live object is read.
  return serial == 0 || (*found)->getSerial() == serial;
}

} // namespace

void throwDestroyedCurrent() {
  throw ApiError(cudaErrorDeviceUninitialized, "%s", "The current context has been destroyed");
}

std::uint64_t nextContextSerial() { return serialCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

void registerContext(CUDAContext& context) {
  LibraryContext& library = *libraryContext();
  std::lock_guard<std::mutex> lock(library.contextsMutex);
  library.contexts.insert(&context);
}

void unregisterContext(CUDAContext& context) {
  LibraryContext& library = *libraryContext();
  {
    std::lock_guard<std::mutex> lock(library.contextsMutex);
    library.contexts.erase(&context);
  }
  // Sequentially consistent, as the users' slot stores and epoch loads are
  // (context_use.h): a user either sees this or is seen by the wait.
  contextEpoch.fetch_add(1, std::memory_order_seq_cst);
}

bool isLiveContext(const CUDAContext* context, std::uint64_t serial) {
  if (!context) return false;
  LibraryContext& library = *libraryContext();
  std::lock_guard<std::mutex> lock(library.contextsMutex);
  return isLiveLocked(library, context, serial);
}

DestroyClaim claimForDestruction(CUDAContext* context, bool claim) {
  LibraryContext& library = *libraryContext();
  std::lock_guard<std::mutex> lock(library.contextsMutex);
  if (!isLiveLocked(library, context, 0)) return DestroyClaim::NotLive;
  if (isPrimaryContext(*context)) return DestroyClaim::Primary;
  if (!claim) return DestroyClaim::Claimed;
  if (context->resetting.exchange(CUDAContext::destroyingClaim, std::memory_order_seq_cst) != 0)
    return DestroyClaim::AlreadyClaimed;
  return DestroyClaim::Claimed;
}

void revalidateThreadContexts(ThreadState& state) {
  std::uint64_t epoch = contextEpoch.load(std::memory_order_acquire);
  LibraryContext& library = *libraryContext();
  {
    std::lock_guard<std::mutex> lock(library.contextsMutex);
    for (ThreadState::ContextStackEntry& entry : state.contextStack)
      if (entry.valid && !isLiveLocked(library, entry.context, entry.serial)) entry.valid = 0;
  }
  // The per-thread stream may have gone with a reset; it is looked up again.
  state.perThreadStream = nullptr;
  state.contextEpoch = epoch;
}

bool currentContextDestroyed(ThreadState& state) {
  if (state.contextEpoch != contextEpoch.load(std::memory_order_seq_cst)) [[unlikely]]
    revalidateThreadContexts(state);
  return state.currentContext && !state.contextStack.empty() && !state.contextStack.back().valid;
}

CUDAContext* currentContextOf(ThreadState& state) {
  if (currentContextDestroyed(state)) throwDestroyedCurrent();
  if (CUDAContext* current = state.currentContext) {
    // Only a primary context whose last reset failed is ever unbuilt.
    if (!current->isBuilt()) [[unlikely]]
      ensurePrimaryContextBuilt(*current);
    return withRuntimeHold(current);
  }
  if (CUDAContext* primary = state.cachedPrimaryContext; primary && primary->isActive())
    return withRuntimeHold(primary);
  // Checked: the call that runs a failed initialization must not go on to
  // build a context on what it left.
  LibraryContext& library = initializedLibraryContext();
  CUDAContext* primary = library.getPrimaryContext(library.getDefaultDeviceIndex());
  state.cachedPrimaryContext = primary;
  state.perThreadStream = nullptr;
  return withRuntimeHold(primary);
}

void releasePerThreadStreams(pthread_t thread) {
  LibraryContext& library = *LibraryContext::get(true);
  // Held for the walk, so no context is freed under it; the contexts' own
  // mutexes are taken inside it, never the other way round.
  std::lock_guard<std::mutex> lock(library.contextsMutex);
  for (CUDAContext* context : library.contexts) context->releasePerThreadStream(thread);
}

} // namespace quorvane
