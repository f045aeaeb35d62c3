// Records of one kind per live thread, on a list that other threads walk to
// wait for what the threads publish in them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/idle_spin.h"
#include "foundation/race_annotations.h"
#include "foundation/thread_exit.h"

namespace quorvane {

/// Takes a free record of `list` for the calling thread, or makes one; when
/// the thread ends, `release` (which must end with `giveBackThreadRecord`)
/// gives it back. Records are never freed, so a walk of the list never meets
/// a deleted one; the next new thread takes a given-back record. `Record`
/// has `std::atomic<bool> taken{true}`, `Record* next` and an array of
/// atomic `slots` that other threads read.
template <class Record>
[[gnu::cold, gnu::noinline]] Record& takeThreadRecord(std::atomic<Record*>& list, void (*release)(void*)) {
  Record* record = nullptr;
  Record* first = list.load(std::memory_order_acquire);
  // Each record's `next` was written before the record was put on the list.
  QUORVANE_HAPPENS_AFTER(&list);
  for (Record* each = first; each && !record; each = each->next) {
    bool free = false;
    if (each->taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      // What the thread that gave it back wrote comes with it.
      QUORVANE_HAPPENS_AFTER(each);
      record = each;
    }
  }
  if (!record) {
    record = new Record();
    // The flag and the slots carry nothing but themselves; the record's
    // hand-over is annotated above and in giveBackThreadRecord.
    QUORVANE_ATOMIC_OBJECT(record->taken);
    QUORVANE_ATOMIC_OBJECT(record->slots);
    Record* head = list.load(std::memory_order_relaxed);
    do {
      record->next = head;
      QUORVANE_HAPPENS_BEFORE(&list);
    } while (!list.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
  }
  atThreadExit(release, record);
  return *record;
}

/// The last step of a record's `release`: from here the next new thread may
/// take it, with everything the ending thread wrote into it.
template <class Record> void giveBackThreadRecord(Record& record) noexcept {
  QUORVANE_HAPPENS_BEFORE(&record);
  record.taken.store(false, std::memory_order_release);
}

/// Returns once no record of `list` but `own` holds `object` in a slot of
/// its `slots` array. A holder mostly lets go within nanoseconds (a call
/// refused after it published the object) or microseconds (a short call), so
/// each held slot is spun on for a while, then slept on in short steps; a
/// yield would hand the processor to the very threads that keep calling.
template <class Record, class Object>
void waitWhileHeld(const std::atomic<Record*>& list, const Record* own, const Object* object) noexcept {
  const Record* first = list.load(std::memory_order_acquire);
  QUORVANE_HAPPENS_AFTER(&list);
  for (const Record* record = first; record; record = record->next) {
    if (record == own) continue;
    for (const auto& slot : record->slots) {
      const auto released = [&] { return slot.load(std::memory_order_seq_cst) != object; };
      if (released() || spinFor(std::chrono::microseconds(20), released)) continue;
      while (!released()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

} // namespace quorvane
