#include "core/context_use.h"


#include "core/cuda_context.h"
#include "core/cuda_context_registry.h"
#include "core/foundation/api_error.h"
#include "core/foundation/asymmetric_fence.h"
#include "core/foundation/call_pins.h"
#include "core/foundation/thread_records.h"
#include "core/foundation/thread_state.h"

namespace quorvane {
namespace {

/// One thread's slots. Records are never freed: a thread's record goes back
/// to the list when the thread ends and the next new thread takes it.
struct alignas(64) UseRecord {
  /// Nested calls each hold one (an entry point that calls another).
  static constexpr unsigned slotCount = 4;
  std::atomic<const CUDAContext*> slots[slotCount] = {};
  /// Slots in use, from the first; touched only by the owning thread.
  unsigned depth = 0;
  std::atomic<bool> taken{true};
  UseRecord* next = nullptr;
};

std::atomic<UseRecord*> records{nullptr};

constinit thread_local UseRecord* threadRecord __attribute__((tls_model("initial-exec"))) = nullptr;
/// The context the thread destroys or resets, whose uses it makes itself.
constinit thread_local const CUDAContext* ownTeardown __attribute__((tls_model("initial-exec"))) = nullptr;

void releaseRecord(void* object) {
  auto* record = static_cast<UseRecord*>(object);
  threadRecord = nullptr;
  record->depth = 0;
  giveBackThreadRecord(*record);
}

UseRecord& acquireRecord() {
  UseRecord& record = takeThreadRecord(records, releaseRecord);
  threadRecord = &record;
  return record;
}

UseRecord& threadUseRecord() {
  if (UseRecord* record = threadRecord) [[likely]]
    return *record;
  return acquireRecord();
}

[[noreturn, gnu::cold]] void throwTooDeep() {
  throw ApiError(cudaErrorUnknown, "%s", "Too many nested context uses");
}

[[noreturn, gnu::cold]] void throwNotLive() {
  throw ApiError(cudaErrorDeviceUninitialized, "%s", "The context has been destroyed or is not a context");
}

/// After the caller published `context`: refuses it while another thread
/// destroys or resets it.
void checkNotTornDown(const CUDAContext* context) {
  if (!context || ownTeardown == context) return;
  const std::uint8_t claim = context->resetting.load(std::memory_order_acquire);
  if (claim == 0) [[likely]]
    return;
  if (claim == CUDAContext::destroyingClaim) throwNotLive();
  throw ApiError(cudaErrorContextIsDestroyed, "%s", "The context is being reset");
}

} // namespace

ContextUse::ContextUse(CUDAContext* candidate) : context_(candidate) {
  UseRecord& record = threadUseRecord();
  if (record.depth == UseRecord::slotCount) throwTooDeep();
  slot_ = &record.slots[record.depth++];
  // Ordered before the liveness check that follows (see the header).
  slot_->store(candidate, std::memory_order_seq_cst);
}

ContextUse::~ContextUse() {
  if (!slot_) return;
  slot_->store(nullptr, std::memory_order_release);
  --threadRecord->depth;
}

void ContextUse::reset(CUDAContext* candidate) {
  context_ = candidate;
  slot_->store(candidate, std::memory_order_seq_cst);
}

ContextUse ContextUse::current(ThreadState& state) {
  ContextUse use(state.currentContext ? state.currentContext : state.cachedPrimaryContext);
  // The resolution may pick another context (a primary one it looks up);
  // that one is published and resolved again.
  for (;;) {
    CUDAContext* resolved = currentContextOf(state);
    if (resolved == use.context_) {
      checkNotTornDown(resolved);
      return use;
    }
    use.reset(resolved);
  }
}

ContextUse ContextUse::live(CUDAContext* handle) {
  ContextUse use(handle);
  if (!isLiveContext(handle)) throwNotLive();
  checkNotTornDown(handle);
  return use;
}

void useContextForCall(CUDAContext& context) {
  pinForCall(&context);
  checkNotTornDown(&context);
}

CUDAContext& currentContextForCall(ThreadState& state) {
  // As ContextUse::current: the candidate is pinned before it is resolved,
  // and a context the resolution picks instead is pinned and resolved again.
  CUDAContext* candidate = state.currentContext ? state.currentContext : state.cachedPrimaryContext;
  for (;;) {
    if (candidate) pinForCall(candidate);
    CUDAContext* resolved = currentContextOf(state);
    if (resolved == candidate) break;
    candidate = resolved;
  }
  checkNotTornDown(candidate);
  return *candidate;
}

ContextTeardownScope::ContextTeardownScope(const CUDAContext* context) noexcept : previous(ownTeardown) {
  ownTeardown = context;
}

ContextTeardownScope::~ContextTeardownScope() { ownTeardown = previous; }

void waitForContextUsers(const CUDAContext* context) noexcept {
  waitForCallPins(context);
  // The heavy fence of that wait orders the claim before these reads too.
  waitWhileHeld(records, threadRecord, context);
}

} // namespace quorvane
