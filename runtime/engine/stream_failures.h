// The failures of a stream's operations that the stream has yet to report.
#pragma once

#include <memory>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "engine/event.h"
#include "engine/trap_sources.h"

namespace quorvane::Graph {

/// An operation of a stream that fails does not fail the operations after
/// it: they wait for it and run. Its failure waits here instead, put by the
/// operation's last event (Event::reportsTo) as it completes, until the
/// stream's next synchronization reports it, once.
///
/// Any thread; each call holds a byte lock for a few instructions. Held by
/// shared pointer (Stream::getFailures); a node that names it without
/// holding it (Node::endsOperationOf) gets a holder from it.
class QUORVANE_EXPORT StreamFailures : public std::enable_shared_from_this<StreamFailures> {
public:
  /// Keeps `failure` for the next report unless one not reported yet is kept
  /// already (the first failure is what the report gives) or `failure` has
  /// been reported: a
  /// later step of an operation whose call reported the failure itself, or
  /// work of this stream that the same failure of an engine failed after
  /// another stream's report.
  void record(const Failure& failure) noexcept;
  /// The failure kept, now reported; null when none is, or when another
  /// report has taken it meanwhile.
  Failure take() noexcept;
  /// The failure kept, left for the next report; null when none is.
  Failure peek() const noexcept;
  /// `failure` reached the application some other way (the call that waited
  /// for its own work, the wait on an event): it is not reported again.
  void markReported(const Failure& failure) noexcept;

  /// The stream waited for work of the contexts of `sources` (an event
  /// wait): its next synchronization reports their traps too, as it reports
  /// the failures kept here. `own`, the stream's context, is left out.
  void followTraps(std::span<const TrapSource> sources, const TrapSource& own);
  /// The trap sources followed, now to be reported; none are left.
  TrapSources takeTraps() noexcept;
  /// Appends the trap sources followed, leaving them (an event record).
  void appendTraps(TrapSources& sources) const;

private:
  mutable ByteSpinLock lock;
  Failure kept;
  TrapSources traps;
};

} // namespace quorvane::Graph
