// A synchronous copy that touches memory of other devices than its stream's
// is ordered with those devices' work as well as with its stream's.
#pragma once

#include <array>
#include <cstddef>

#include <llvm/ADT/SmallVector.h>

#include "engine/event.h"

namespace quorvane {

class Stream;
struct CopyEndpoint;

/// The legacy default streams (StreamContext::legacyStreamFor) of the
/// devices, other than the copying stream's, whose memory a copy reads or
/// writes. The copy runs after the work enqueued on them so far and,
/// through their legacy rule, on their blocking streams; their later work
/// runs after the copy. A legacy stream that captures is left out: its work
/// is recorded, not run.
class OtherDeviceOrder {
public:
  OtherDeviceOrder(Stream& stream, const CopyEndpoint& dst, const CopyEndpoint& src);

  bool empty() const noexcept { return count == 0; }
  /// Throws, once, a trap or failed assertion that the other devices'
  /// contexts have flagged, before anything is built, as the copying
  /// stream's own context's is (Stream::takeDeviceTraps).
  void takeDeviceTraps();
  /// Enqueues on the copying stream a wait for the other devices' work so
  /// far; the copy enqueued next follows it.
  void waitForEarlierWork();
  /// Makes the other devices' later work wait for `copied`.
  void holdLaterWork(const Graph::EventPtr& copied);
  /// Once the copy has waited for the other devices' earlier work: throws
  /// the first failure of that work not reported yet, or a trap or failed
  /// assertion of those devices' contexts, as a wait on one device reports
  /// that device's.
  void reportFailures();

private:
  Stream& stream;
  std::array<Stream*, 2> others{};
  std::size_t count = 0;
  /// What the copy waited for on the other devices: the marks enqueued on
  /// their legacy streams, then the blocking streams' last work those
  /// followed.
  llvm::SmallVector<Graph::EventPtr, 4> earlier;
};

} // namespace quorvane
