// A stream's copy entry: capture, checks of the endpoints, the host path and
// the planned work.
#include <cstring>
#include <mutex>

#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "engine/allocated_range_check.h"
#include "engine/copy_device.h"
#include "engine/device_copy.h"
#include "engine/memop_profile.h"
#include "engine/other_device_order.h"
#include "engine/stream.h"
#include "engine/stream_context.h"
#include "engine/swizzle.h"
#include "memory/allocation.h"
#include "memory/allocation_registry.h"

namespace quorvane {
namespace {

/// Overlap is decided exactly for one row; boxes of several rows are refused
/// only when they start at the same byte.
void checkOverlap(const CopyGeometry& g) {
  const bool singleRow = g.height == 1 && g.depth == 1;
  const bool overlap = singleRow ? g.dst < g.src + g.width && g.src < g.dst + g.width : g.dst == g.src;
  if (overlap) throw ApiError(cudaErrorInvalidValue, "%s", "The copy's source and destination overlap");
}

bool asksForSyncMemops(const CopyEndpoint& side) { return side.info.extras && side.info.extras->syncMemops; }

} // namespace

void Stream::copyMemory(ApiKind kind, CopyGeometry geometry, const Swizzle* swizzle) {
  geometry.applyPitchDefaults();
  geometry.checkArithmetic();
  if (geometry.isEmpty()) return;
  // The capture steps take the capture lock, which comes before the work lock.
  if (isCapturing()) {
    // A synchronous copy promises its bytes on return, which a captured
    // node cannot keep: it is refused, and so ends the capture.
    if (kind == ApiKind::synchronous) refuseDuringCapture(*this, "A synchronous copy");
    captureCopy(*this, geometry, swizzle);
    return;
  }
  takeDeviceTraps();
  if (!swizzle || swizzle->mode == 0) geometry.reduce();
  CopyDevice& own = copyDeviceOf(device);
  const CopyEndpoint dst = classifyCopyEndpoint(geometry.dst, &own);
  const CopyEndpoint src = classifyCopyEndpoint(geometry.src, &own);
  AllocationRegistry& registry = *library->allocationRegistry;
  checkAllocatedRange(registry, dst.info, geometry.dst, geometry.dstSpan(), "copy destination");
  checkAllocatedRange(registry, src.info, geometry.src, geometry.srcSpan(), "copy source");
  checkOverlap(geometry);

  if (!dst.local && !src.local) {
    // The host copies once the stream's earlier work has ended; on the
    // legacy stream that includes the blocking streams' work, which an
    // empty step enqueued there waits for as any other work would.
    StreamWork reached = StreamWork::empty(*scheduler, "host copy's wait");
    reached.waitEvent = reached.exit->event;
    reached.waitCoversStream = 1;
    enqueue(reached);
    auto copyOnHost = [&geometry] {
      for (std::uint64_t z = 0; z < geometry.depth; ++z)
        for (std::uint64_t y = 0; y < geometry.height; ++y)
          std::memcpy(reinterpret_cast<void*>(geometry.dst + z * geometry.dstSlicePitch + y * geometry.dstPitch),
                      reinterpret_cast<const void*>(geometry.src + z * geometry.srcSlicePitch + y * geometry.srcPitch),
                      geometry.width);
    };
    if (library->profiler) [[unlikely]] {
      const auto host = Profile::v0::Records::MemOp::Implementation::Host;
      recordedHostOperation(*this, copyFacts(geometry, dst, src, host, false), copyOnHost)();
    } else
      copyOnHost();
    return;
  }
  if (kind != ApiKind::synchronous) {
    enqueue(DeviceCopy::plan(*this, kind, geometry, KernelArgsLoc{0}, swizzle, DeviceCopy::PinStep::atCall));
    return;
  }
  // A synchronous copy is ordered with all work of the devices whose memory
  // it touches, as with its own stream's; an asynchronous one only with its
  // stream.
  OtherDeviceOrder others(*this, dst, src);
  others.takeDeviceTraps();
  StreamWork work = DeviceCopy::plan(*this, kind, geometry, KernelArgsLoc{0}, swizzle, DeviceCopy::PinStep::atCall);
  if (!others.empty()) others.waitForEarlierWork();
  // A call that returns once its stream's work is done has waited for the
  // other devices' work too, and reports its failures as well.
  const bool waitsForEarlierWork = work.waitEvent && work.waitCoversStream;
  enqueue(work);
  if (!others.empty()) {
    others.holdLaterWork(readLastEvent());
    if (waitsForEarlierWork) others.reportFailures();
  }
  if (asksForSyncMemops(dst) || asksForSyncMemops(src) || owner->syncsMemoryOperations()) synchronizeForCall();
}

StreamWork Stream::copyMemoryWithCallback(Debug::Argument<const char*> name, std::function<void()> copy) {
  return getCallback(name, std::move(copy), true);
}

} // namespace quorvane
