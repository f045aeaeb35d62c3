/*
 * Turns the facts about a copy into a plan. Each side the device cannot reach is staged when the
 * rounded box fits the staging limit, and pinned otherwise. Any pin sends the copy to the kernel;
 * otherwise chooseKernel picks the kernel or SDMA.
 */
#include "engine/copy_decisions.h"

namespace quorvane {
namespace {

bool isMultipleOf4(std::uint64_t value) { return (value & 3) == 0; }

bool chooseKernel(const CopyPlanInputs& in) {
  const CopyGeometry& g = in.geometry;
  // A copy at or above the staging limit always uses the kernel, whatever its alignment or queues.
  if (g.bytes() >= copyStagingLimit) return true;
  // Aligned boxes of several rows are cheaper as one kernel than as
  // row-by-row engine packets.
  if ((g.height >= 2 || g.depth >= 2) && isMultipleOf4(g.dst) && isMultipleOf4(g.src) &&
      isMultipleOf4(g.dstPitch) && isMultipleOf4(g.srcPitch))
    return true;
  if (!in.hasDmaQueues) return true;
  // Without a tiled side, only a mostly disabled SDMA engine sends the copy to the kernel.
  if (in.swizzleMode == 0) return in.sdmaMostlyDisabled;
  return in.sdmaMostlyDisabled || in.swizzleMode >= 20 || in.tiledPastDmaReach || in.tiledWithoutDmaLayout;
}

} // namespace

CopyPlanDecisions decideCopyPlan(const CopyPlanInputs& in) {
  const CopyGeometry& g = in.geometry;
  CopyPlanDecisions out;
  // Rows are rounded up to 4 bytes, as in the staging buffer: 3 rows of 5 bytes count 24, not 15.
  const bool small = g.rowBytes() * g.height * g.depth <= copyStagingLimit;
  out.stageSource = small && !in.src.accessible;
  out.stageDestination = small && !in.dst.accessible;
  out.pinSource = !small && !in.src.accessible;
  out.pinDestination = !small && !in.dst.accessible;
  out.anyPageable = !(in.src.accessible && in.dst.accessible);
  out.synchronous = in.synchronous;
  // A synchronous copy waits only when a reachable side is host memory rather than device memory.
  out.waitForCompletion = in.synchronous && ((in.dst.accessible && !in.dst.deviceLocal) ||
                                             (in.src.accessible && !in.src.deviceLocal));
  out.useKernel = out.pins() || chooseKernel(in);
  return out;
}

} // namespace quorvane
