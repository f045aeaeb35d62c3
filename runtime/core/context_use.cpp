#include "core/context_use.h"

#include <chrono>
#include <thread>

#include "core/cuda_context.h"
#include "core/cuda_context_registry.h"
#include "core/foundation/api_error.h"
#include "core/foundation/thread_exit.h"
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

void releaseRecord(void* object) {
  auto* record = static_cast<UseRecord*>(object);
  threadRecord = nullptr;
  record->depth = 0;
  record->taken.store(false, std::memory_order_release);
}

[[gnu::cold, gnu::noinline]] UseRecord& acquireRecord() {
  UseRecord* record = nullptr;
  for (UseRecord* each = records.load(std::memory_order_acquire); each && !record; each = each->next) {
    bool free = false;
    if (each->taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) record = each;
  }
  if (!record) {
    record = new UseRecord();
    UseRecord* head = records.load(std::memory_order_relaxed);
    do record->next = head;
    while (!records.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
  }
  atThreadExit(releaseRecord, record);
  threadRecord = record;
  return *record;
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
    if (resolved == use.context_) return use;
    use.reset(resolved);
  }
}

ContextUse ContextUse::live(CUDAContext* handle) {
  ContextUse use(handle);
  if (!isLiveContext(handle)) throwNotLive();
  return use;
}

void waitForContextUsers(const CUDAContext* context) noexcept {
  const UseRecord* own = threadRecord;
  for (const UseRecord* record = records.load(std::memory_order_acquire); record; record = record->next) {
    if (record == own) continue;
    for (const auto& slot : record->slots) {
      for (unsigned round = 0; slot.load(std::memory_order_seq_cst) == context; ++round) {
        if (round < 64)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
}

} // namespace quorvane
