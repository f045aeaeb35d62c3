// The object behind a CUevent / cudaEvent_t handle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "foundation/handle_store.h"
#include "engine/event.h"
#include "engine/ipc_event_block.h"
#include "engine/stream_capture.h"
#include "engine/trap_sources.h"

/// A recorded event points to the completion event of everything its stream
/// had enqueued at the record; queries and waits read that event. An
/// interprocess event keeps its state in a block shared with other
/// processes instead.
struct QUORVANE_EXPORT CUevent_st : quorvane::HandleObject<quorvane::HandleKind::event> {
  /// Creation flag bits.
  static constexpr unsigned blockingSyncFlag = 1;
  static constexpr unsigned disableTimingFlag = 2;
  static constexpr unsigned interprocessFlag = 4;

  std::uint8_t timing = 1;
  std::uint8_t interprocess = 0;
  /// The capture the event was last recorded in, and by which stream; null
  /// outside capture. Cleared when that capture ends.
  quorvane::Template::Graph* captureGraph = nullptr;
  quorvane::Stream* captureStream = nullptr;
  llvm::SmallVector<quorvane::Template::Node*, 6> capturedDependencies;
  /// Guards `current` of an event that is not interprocess.
  quorvane::ByteSpinLock lock;
  /// The completion event of the last record outside capture; null before.
  quorvane::Graph::EventPtr current;
  /// The last events of the other streams' work that the recording stream
  /// had followed at that record (the legacy default stream's rule): a wait
  /// on the event covers that work too, and reports its failures. Guarded
  /// like `current`.
  llvm::SmallVector<quorvane::Graph::EventPtr, 2> followed;
  /// The contexts whose kernels ran the work of the last record (the
  /// recording stream's and those of the work it waited for): a wait on the
  /// event reports their traps. Guarded like `current`.
  quorvane::TrapSources trapSources;
  /// Interprocess events only.
  quorvane::IpcEventBlockPtr block;

  /// The event lock: the byte lock, or the shared block's lock.
  void acquire() noexcept {
    if (block)
      block->lock();
    else
      lock.lock();
  }
  void release() noexcept {
    if (block)
      block->unlock();
    else
      lock.unlock();
  }

  /// Whether the last record's work is done (never-recorded events are).
  bool isDone();
  /// The current completion event, read under the lock.
  quorvane::Graph::EventPtr getCurrent();
  /// The current completion event, and in `others` the events it followed
  /// (see `followed`), read under the lock.
  quorvane::Graph::EventPtr getCurrent(llvm::SmallVectorImpl<quorvane::Graph::EventPtr>& others,
                                       quorvane::TrapSources& traps);
  /// The current completion event, and in `traps` its trap sources (see
  /// `trapSources`), read under the lock.
  quorvane::Graph::EventPtr getCurrent(quorvane::TrapSources& traps);
  /// Replaces the completion (a record); the caller holds the lock.
  void setCurrentLocked(quorvane::Graph::EventPtr completion,
                        llvm::SmallVectorImpl<quorvane::Graph::EventPtr>&& others,
                        quorvane::TrapSources&& traps) noexcept {
    current = std::move(completion);
    followed = std::move(others);
    trapSources = std::move(traps);
  }
  void setCurrentLocked(quorvane::Graph::EventPtr completion) noexcept {
    current = std::move(completion);
    followed.clear();
    trapSources.clear();
  }
  void clearCapture() noexcept {
    captureGraph = nullptr;
    captureStream = nullptr;
    capturedDependencies.clear();
  }
};

namespace quorvane {

/// The lock of one event as a guard.
class EventLock {
public:
  explicit EventLock(CUevent_st& event) noexcept : event(event) { event.acquire(); }
  ~EventLock() { event.release(); }
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;

private:
  CUevent_st& event;
};

namespace Graph {
class Scheduler;
}

/// Records `completion` in an interprocess event: a pending completion takes
/// a slot of the shared block, and a host node after the completion clears
/// the slot, also when the recorded work failed.
QUORVANE_EXPORT void handleIpcEventRecord(CUevent_st& event, Graph::Scheduler& scheduler,
                                          const Graph::EventPtr& completion);

/// A host node, submitted now, that waits for the slot current in the
/// interprocess event's shared block; its completion event is returned, or
/// null when the last record found nothing pending. The node fails (code
/// 304) once the process that recorded the slot has ended.
QUORVANE_EXPORT Graph::EventPtr submitIpcEventWait(CUevent_st& event, Graph::Scheduler& scheduler);

/// Records in `event` (not interprocess) the completion of work, the other
/// streams' work it followed and the contexts whose traps its waits report,
/// under its lock. A timed event whose work
/// is already done gets an event stamped now, so that an idle stream's
/// record carries its own time: its own earlier stamp again when nothing
/// else holds that.
QUORVANE_EXPORT void setEventCompletion(CUevent_st& event, Graph::Scheduler& scheduler, Graph::EventPtr completion,
                                        llvm::SmallVectorImpl<Graph::EventPtr>&& followed, TrapSources&& traps);

} // namespace quorvane
