/*
 * Orders a synchronous copy with the legacy streams of up to two other devices whose memory it
 * touches. Call waitForEarlierWork before enqueuing the copy, reportFailures once it has waited,
 * and holdLaterWork with the copy's completion event.
 */
#include "engine/other_device_order.h"

#include <algorithm>
#include <span>

#include <llvm/ADT/SmallVector.h>

#include "engine/copy_device.h"
#include "engine/device_copy.h"
#include "engine/event_failure.h"
#include "engine/stream.h"
#include "engine/stream_context.h"

namespace quorvane {

OtherDeviceOrder::OtherDeviceOrder(Stream& stream, const CopyEndpoint& dst, const CopyEndpoint& src)
    : stream(stream) {
  for (const CopyEndpoint* side : {&dst, &src}) {
    // Host memory, or memory on the copying stream's own device, needs no other stream.
    if (!side->local || &side->local->device == stream.getDevice()) continue;
    Stream* legacy =
        stream.getOwner().legacyStreamFor(side->info.context, static_cast<std::uint32_t>(side->local->ordinal()));
    // A capturing stream only records its work, and a stream reached through both sides is kept
    // once.
    if (legacy->isCapturing() || std::find(others.begin(), others.begin() + count, legacy) != others.begin() + count)
      continue;
    others[count++] = legacy;
  }
}

void OtherDeviceOrder::waitForEarlierWork() {
  llvm::SmallVector<Graph::EventPtr, 2> blocking;
  for (Stream* other : std::span(others.data(), count)) {
    // An empty step enqueued there marks that stream's work so far and
    // applies its legacy rule: it follows the blocking streams' work read
    // here, or later work of theirs.
    StreamWork mark = StreamWork::empty(other->getScheduler(), "other device's earlier work");
    earlier.push_back(mark.exit->event);
    other->getOwner().collectBlockingStreamEvents(blocking);
    other->enqueue(mark);
  }
  // The copying stream waits only on the marks; the blocking streams' events join `earlier`
  // afterwards so that reportFailures checks them too.
  stream.enqueue(stream.getEventsWait(earlier));
  earlier.append(blocking.begin(), blocking.end());
}

void OtherDeviceOrder::takeDeviceTraps() {
  for (Stream* other : std::span(others.data(), count)) other->takeDeviceTraps();
}

void OtherDeviceOrder::reportFailures() {
  if (Graph::Failure failure = Graph::takeFirstFailure(nullptr, earlier)) throw *failure;
  takeDeviceTraps();
}

void OtherDeviceOrder::holdLaterWork(const Graph::EventPtr& copied) {
  for (Stream* other : std::span(others.data(), count))
    other->enqueue(other->getEventsWait(std::span(&copied, 1)));
}

} // namespace quorvane
