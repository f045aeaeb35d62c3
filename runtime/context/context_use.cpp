#include "context/context_use.h"


#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "foundation/api_error.h"
#include "foundation/asymmetric_fence.h"
#include "foundation/call_pins.h"
#include "foundation/thread_records.h"
#include "foundation/thread_state.h"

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

std::atomic<UseRecord*> useRecords{nullptr};

constinit thread_local UseRecord* currentUseRecord __attribute__((tls_model("initial-exec"))) = nullptr;
/// The context the thread destroys or resets, whose uses it makes itself.
constinit thread_local const CUDAContext* ownTeardown __attribute__((tls_model("initial-exec"))) = nullptr;

void releaseUseRecord(void* object) {
  auto* record = static_cast<UseRecord*>(object);
  currentUseRecord = nullptr;
  record->depth = 0;
  giveBackThreadRecord(*record);
}

UseRecord& acquireUseRecord() {
  UseRecord& record = takeThreadRecord(useRecords, releaseUseRecord);
  currentUseRecord = &record;
  return record;
}

UseRecord& threadUseRecord() {
  if (UseRecord* record = currentUseRecord) [[likely]]
    return *record;
  return acquireUseRecord();
}

[[noreturn, gnu::cold]] void throwTooDeep() {
  throw ApiError(cudaErrorUnknown, "%s", "Too many nested context uses");
}

/// The claim of a teardown of `context` that another thread runs: 0 when
/// none, or when the calling thread is the one tearing it down.
std::uint8_t teardownClaimOf(const CUDAContext* context) {
  if (!context || ownTeardown == context) return 0;
  return context->resetting.load(std::memory_order_acquire);
}

/// As teardownClaimOf for the thread's published candidate, which may be
/// its current context destroyed by another thread since the last call:
/// that object may be freed, so nothing of it is read and the resolution
/// refuses it (code 201).
std::uint8_t candidateClaimOf(ThreadState& state, const CUDAContext* candidate) {
  if (candidate == state.currentContext && currentContextDestroyed(state)) return 0;
  return teardownClaimOf(candidate);
}

[[noreturn, gnu::cold]] void refuseTornDown(std::uint8_t claim) {
  if (claim == CUDAContext::destroyingClaim) refuseContextHandle();
  throw ApiError(cudaErrorContextIsDestroyed, "%s", "The context is being reset");
}

/// Refuses a context the caller has just pinned, giving back first the pins
/// it took since `mark`: the teardown that refuses the call waits for them,
/// and the failure still has to unwind and be reported.
[[noreturn, gnu::cold]] void unpinAndRefuse(std::uint32_t mark, std::uint8_t claim) {
  unpinCallsFrom(mark);
  refuseTornDown(claim);
}

/// The context the thread-state rule starts from: the current context, else
/// the cached primary context while it is active. An inactive cached one is
/// not a candidate: the rule looks the primary context up again, and a
/// context it would not pick must not refuse the call. (A primary context is
/// never freed, so its flag is read before anything is published.)
CUDAContext* candidateOf(const ThreadState& state) {
  if (state.currentContext) return state.currentContext;
  CUDAContext* cached = state.cachedPrimaryContext;
  return cached && cached->isActive() ? cached : nullptr;
}

} // namespace

void refuseContextHandle() {
  throw ApiError(cudaErrorDeviceUninitialized, "%s", "The context has been destroyed or is not a context");
}

ContextUse::ContextUse(CUDAContext* candidate) : context_(candidate) {
  UseRecord& record = threadUseRecord();
  if (record.depth == UseRecord::slotCount) throwTooDeep();
  slot_ = &record.slots[record.depth++];
  // Ordered before the liveness check that follows (see the header).
  slot_->store(candidate, std::memory_order_seq_cst);
}

ContextUse::~ContextUse() { release(); }

void ContextUse::release() noexcept {
  if (!slot_) return;
  slot_->store(nullptr, std::memory_order_release);
  slot_ = nullptr;
  --currentUseRecord->depth;
}

void ContextUse::reset(CUDAContext* candidate) {
  context_ = candidate;
  slot_->store(candidate, std::memory_order_seq_cst);
}

void ContextUse::refuse(std::uint8_t claim) {
  // Given back before the failure unwinds: the teardown that refuses this
  // use waits for the slot.
  release();
  refuseTornDown(claim);
}

ContextUse ContextUse::current(ThreadState& state) {
  ContextUse use(candidateOf(state));
  // The resolution may pick another context (a primary one it looks up);
  // that one is published and resolved again. A context being torn down is
  // refused before it is resolved: the resolution may wait for the device's
  // primary-context mutex, which a reset holds while it waits for this use.
  for (;;) {
    if (const std::uint8_t claim = candidateClaimOf(state, use.context_)) [[unlikely]]
      use.refuse(claim);
    CUDAContext* resolved = currentContextOf(state);
    if (resolved == use.context_) return use;
    use.reset(resolved);
  }
}

ContextUse ContextUse::live(CUDAContext* handle) {
  ContextUse use(handle);
  if (!isLiveContext(handle)) {
    use.release();
    refuseContextHandle();
  }
  if (const std::uint8_t claim = teardownClaimOf(handle)) [[unlikely]]
    use.refuse(claim);
  return use;
}

ContextUse ContextUse::ifLive(CUDAContext* context, std::uint64_t serial) {
  ContextUse use(context);
  if (!isLiveContext(context, serial) || teardownClaimOf(context) != 0) use.reset(nullptr);
  return use;
}

void useContextForCall(CUDAContext& context) {
  const std::uint32_t mark = callPinCount;
  pinForCall(&context);
  if (const std::uint8_t claim = teardownClaimOf(&context)) [[unlikely]]
    unpinAndRefuse(mark, claim);
}

CUDAContext& currentContextForCall(ThreadState& state) {
  // As ContextUse::current: the candidate is pinned and checked before it is
  // resolved, and a context the resolution picks instead is pinned, checked
  // and resolved again.
  const std::uint32_t mark = callPinCount;
  CUDAContext* candidate = candidateOf(state);
  for (;;) {
    if (candidate) {
      pinForCall(candidate);
      if (const std::uint8_t claim = candidateClaimOf(state, candidate)) [[unlikely]]
        unpinAndRefuse(mark, claim);
    }
    CUDAContext* resolved = currentContextOf(state);
    if (resolved == candidate) return *candidate;
    candidate = resolved;
  }
}

ContextTeardownScope::ContextTeardownScope(const CUDAContext* context) noexcept : previous(ownTeardown) {
  ownTeardown = context;
}

ContextTeardownScope::~ContextTeardownScope() { ownTeardown = previous; }

void waitForContextUsers(const CUDAContext* context) noexcept {
  waitForCallPins(context);
  // The heavy fence of that wait orders the claim before these reads too.
  waitWhileHeld(useRecords, currentUseRecord, context);
}

} // namespace quorvane
