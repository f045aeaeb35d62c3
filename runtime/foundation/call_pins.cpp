#include "foundation/call_pins.h"

#include <atomic>

#include "foundation/api_error.h"
#include "foundation/asymmetric_fence.h"
#include "foundation/thread_records.h"

namespace quorvane {

constinit thread_local std::uint32_t callPinCount __attribute__((tls_model("initial-exec"))) = 0;

namespace {

/// One thread's pins. Records are never freed: a thread's record goes back
/// to the list when the thread ends and the next new thread takes it.
struct alignas(64) PinRecord {
  /// Resolutions per call, nested calls included.
  static constexpr std::uint32_t slotCount = 8;
  std::atomic<const void*> slots[slotCount] = {};
  std::atomic<bool> taken{true};
  PinRecord* next = nullptr;
};

std::atomic<PinRecord*> records{nullptr};

constinit thread_local PinRecord* threadRecord __attribute__((tls_model("initial-exec"))) = nullptr;

void releaseRecord(void* object) {
  auto* record = static_cast<PinRecord*>(object);
  for (auto& slot : record->slots) slot.store(nullptr, std::memory_order_release);
  threadRecord = nullptr;
  callPinCount = 0;
  giveBackThreadRecord(*record);
}

PinRecord& acquireRecord() {
  PinRecord& record = takeThreadRecord(records, releaseRecord);
  threadRecord = &record;
  return record;
}

} // namespace

void pinForCall(const void* object) {
  PinRecord& record = threadRecord ? *threadRecord : acquireRecord();
  for (std::uint32_t i = 0; i < callPinCount; ++i)
    if (record.slots[i].load(std::memory_order_relaxed) == object) return;
  if (callPinCount == PinRecord::slotCount) [[unlikely]]
    throw ApiError(cudaErrorUnknown, "%s", "Too many objects pinned by one call");
  record.slots[callPinCount++].store(object, std::memory_order_relaxed);
  // Ordered before the caller's check that the object is still usable.
  lightFence();
}

void unpinCallsFrom(std::uint32_t mark) noexcept {
  PinRecord* record = threadRecord;
  for (std::uint32_t i = mark; record && i < callPinCount; ++i)
    record->slots[i].store(nullptr, std::memory_order_release);
  callPinCount = mark;
}

void waitForCallPins(const void* object) noexcept {
  // Every pin stored before the caller's refusal became visible is seen.
  heavyFence();
  waitWhileHeld(records, static_cast<const PinRecord*>(threadRecord), object);
}

} // namespace quorvane
