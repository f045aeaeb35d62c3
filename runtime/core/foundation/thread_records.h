// Records of one kind per live thread, on a list that other threads walk to
// wait for what the threads publish in them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "core/foundation/thread_exit.h"

namespace quorvane {

/// Takes a free record of `list` for the calling thread, or makes one; when
/// the thread ends, `release` (which must clear the record's `taken` last)
/// gives it back. Records are never freed, so a walk of the list never meets
/// a deleted one; the next new thread takes a given-back record. `Record`
/// has `std::atomic<bool> taken{true}` and `Record* next`.
template <class Record>
[[gnu::cold, gnu::noinline]] Record& takeThreadRecord(std::atomic<Record*>& list, void (*release)(void*)) {
  Record* record = nullptr;
  for (Record* each = list.load(std::memory_order_acquire); each && !record; each = each->next) {
    bool free = false;
    if (each->taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) record = each;
  }
  if (!record) {
    record = new Record();
    Record* head = list.load(std::memory_order_relaxed);
    do record->next = head;
    while (!list.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
  }
  atThreadExit(release, record);
  return *record;
}

/// Returns once no record of `list` but `own` holds `object` in a slot of
/// its `slots` array: yields, then sleeps in short steps.
template <class Record, class Object>
void waitWhileHeld(const std::atomic<Record*>& list, const Record* own, const Object* object) noexcept {
  for (const Record* record = list.load(std::memory_order_acquire); record; record = record->next) {
    if (record == own) continue;
    for (const auto& slot : record->slots) {
      for (unsigned round = 0; slot.load(std::memory_order_seq_cst) == object; ++round) {
        if (round < 64)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
}

} // namespace quorvane
