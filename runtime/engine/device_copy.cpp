// The copy planner's choice between host copies, HSA copies, SDMA copies and
// the device library's copy kernels, with staging and pinning of pageable
// memory.
#include "engine/device_copy.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "engine/copy_device.h"
#include "engine/copy_pinning.h"
#include "engine/kernel_launch_node.h"
#include "engine/scheduler.h"
#include "engine/swizzle.h"
#include "engine/tiled_copy_placement.h"
#include "memory/allocation_registry.h"
#include "memory/memory_allocator.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

/// Copies `depth` slices of `height` rows of `width` bytes.
void copyRows(std::uint64_t dst, std::uint64_t src, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
              std::uint64_t dstPitch, std::uint64_t srcPitch, std::uint64_t dstSlicePitch,
              std::uint64_t srcSlicePitch) {
  for (std::uint64_t z = 0; z < depth; ++z)
    for (std::uint64_t y = 0; y < height; ++y)
      std::memcpy(reinterpret_cast<void*>(dst + z * dstSlicePitch + y * dstPitch),
                  reinterpret_cast<const void*>(src + z * srcSlicePitch + y * srcPitch), width);
}

/// The row copy of the HSA fallback, for memory the stream's device cannot
/// reach.
void hsaCopyRows(const CopyGeometry& g) {
  for (std::uint64_t z = 0; z < g.depth; ++z)
    for (std::uint64_t y = 0; y < g.height; ++y)
      hsaCopyMemory(reinterpret_cast<void*>(g.dst + z * g.dstSlicePitch + y * g.dstPitch),
                    reinterpret_cast<const void*>(g.src + z * g.srcSlicePitch + y * g.srcPitch), g.width);
}

/// Runtime allocations handed to shared virtual memory.
bool isSvmAllocation(const PointerInfo& info) {
  if (info.type != PointerMemoryType::RuntimeAllocation) return false;
  const auto* host = std::get_if<HostMemoryFlags>(&info.flags);
  return host && host->svmGranularityLog2 != 0;
}

bool isAccessibleFrom(const CopyEndpoint& side, CopyDevice& device) {
  if (side.associated == &device.memory) return true;
  if (!side.associated && (side.info.type == PointerMemoryType::RuntimeAllocation ||
                           side.info.type == PointerMemoryType::PinnedHost))
    return true;
  return side.local && side.local->isPeerMappedTo(&device.device);
}

/// The device library copies with kernels and is the one that knows the
/// tiled layouts.
const DeviceLibraryBase& libraryOf(CopyDevice& device) {
  const DeviceLibraryBase* library = device.library();
  if (!library) throw ApiError(cudaErrorNotSupported, "%s", "The device has no device library to copy with");
  return *library;
}

/// Refuses a tiled copy that no engine may make, before anything of it is
/// built, whichever engine would take it; whether the SDMA engine has its
/// mode's layout.
bool checkTiledCopy(CopyDevice& device, const Swizzle& swizzle, const TiledPlacement& placement,
                    const CopyEndpoint& dst, const CopyEndpoint& src) {
  // The surface's memory record bounds what the copy's blocks may reach.
  const std::uint64_t surfaceSize = (placement.toLinear ? src : dst).info.size;
  return libraryOf(device).checkTiledCopy(
      device.device, static_cast<std::uint32_t>(placement.width), static_cast<std::uint32_t>(placement.height),
      static_cast<std::uint32_t>(placement.tiledX), static_cast<std::uint32_t>(placement.tiledY), swizzle.extent,
      surfaceSize, swizzle.log2ElementSize, swizzle.mode);
}

/// The device that plans a copy other than the stream's, or null. A tiled
/// copy runs where its surface lies: the layout is that device's (its tile
/// configuration, its library's kernels, its engines' modes), whichever
/// device the stream has. Any other copy goes to a side's device when
/// neither side is the stream's device's memory.
CopyDevice* otherPlanningDevice(CopyDevice& own, const CopyEndpoint& dst, const CopyEndpoint& src,
                                const TiledPlacement* placement) {
  const CopyEndpoint* surface = placement ? (placement->toLinear ? &src : &dst) : nullptr;
  if (surface && surface->local) return surface->local != &own ? surface->local : nullptr;
  if (dst.local == &own || src.local == &own) return nullptr;
  return dst.local ? dst.local : src.local;
}

/// The HSA row copy knows no layout, so a tiled copy takes its device's
/// engines or nothing: a linear side in memory the device does not reach is
/// refused before anything runs.
void requireReachableLinearSide(CopyDevice& device, const CopyEndpoint& dst, const CopyEndpoint& src,
                                const TiledPlacement& placement) {
  const CopyEndpoint& linear = placement.toLinear ? dst : src;
  if (!linear.local || isAccessibleFrom(linear, device)) return;
  throw ApiError(cudaErrorNotSupported,
                 "A tiled copy runs on its surface's device %d, which cannot reach the linear side's memory on "
                 "device %d",
                 device.ordinal(), linear.local->ordinal());
}

} // namespace

CopyEndpoint classifyCopyEndpoint(std::uint64_t address, CopyDevice* streamDevice) {
  CopyEndpoint side;
  side.info = libraryContext()->allocationRegistry->getPointerInfo(address);
  side.local = copyDeviceOf(side.info.deviceLocal);
  side.associated = side.info.associated;
  if (streamDevice && !side.local && libraryContext()->xnack && isSvmAllocation(side.info)) {
    side.local = streamDevice;
    side.associated = &streamDevice->memory;
  }
  return side;
}

MemOpFacts copyFacts(const CopyGeometry& g, const CopyEndpoint& dst, const CopyEndpoint& src,
                     Profile::v0::Records::MemOp::Implementation implementation, bool staged) {
  MemOpFacts facts;
  facts.implementation = implementation;
  facts.dimensions = g.depth > 1 ? 3 : g.height > 1 ? 2 : 1;
  facts.staged = staged;
  facts.destination = dst.local ? &dst.local->memory : nullptr;
  facts.source = src.local ? &src.local->memory : nullptr;
  facts.size = g.width * g.height * g.depth;
  return facts;
}

StreamWork Stream::DeviceCopy::plan(Stream& stream, ApiKind kind, CopyGeometry geometry, KernelArgsLoc argsLoc,
                                    const Swizzle* swizzle, PinStep pinStep) {
  geometry.applyPitchDefaults();
  const bool tiled = swizzle && swizzle->mode != 0;
  if (!tiled) geometry.reduce();
  CopyDevice& own = copyDeviceOf(stream.getDevice());
  CopyEndpoint dst = classifyCopyEndpoint(geometry.dst, &own);
  CopyEndpoint src = classifyCopyEndpoint(geometry.src, &own);
  using Implementation = Profile::v0::Records::MemOp::Implementation;
  if (!dst.local && !src.local) {
    StreamWork work = StreamWork::memcpyH2H(*stream.scheduler, reinterpret_cast<void*>(geometry.dst),
                                            reinterpret_cast<const void*>(geometry.src), geometry.width,
                                            geometry.height, geometry.depth, geometry.dstPitch, geometry.srcPitch,
                                            geometry.dstSlicePitch, geometry.srcSlicePitch);
    if (stream.library->profiler) [[unlikely]]
      recordMemOpWhenDone(stream, work, copyFacts(geometry, dst, src, Implementation::Host, false));
    return work;
  }
  std::optional<TiledPlacement> placement;
  if (tiled) placement = placeTiledCopy(geometry, *swizzle, dst.info.base, src.info.base);
  if (CopyDevice* other = otherPlanningDevice(own, dst, src, placement ? &*placement : nullptr)) {
    // The helper's device owns the surface or a side, so planning there
    // never comes back here; the caller's stream orders the work.
    Stream* helper = stream.getHelperStream(static_cast<std::uint32_t>(other->ordinal()));
    return plan(*helper, kind, geometry, argsLoc, swizzle, pinStep);
  }
  if (placement) requireReachableLinearSide(own, dst, src, *placement);
  own.setUp();
  CopyPlanInputs inputs;
  inputs.geometry = geometry;
  inputs.dst = {isAccessibleFrom(dst, own), dst.local != nullptr};
  inputs.src = {isAccessibleFrom(src, own), src.local != nullptr};
  if ((inputs.dst.deviceLocal && !inputs.dst.accessible) || (inputs.src.deviceLocal && !inputs.src.accessible)) {
    StreamWork work = stream.copyMemoryWithCallback("hsa copy", [geometry] { hsaCopyRows(geometry); });
    work.waitForPinning = 0;
    if (stream.library->profiler) [[unlikely]]
      recordMemOpWhenDone(stream, work, copyFacts(geometry, dst, src, Implementation::Hsa, false));
    return work;
  }
  inputs.synchronous = kind == ApiKind::synchronous;
  inputs.hasDmaQueues = own.hasDmaQueues();
  inputs.sdmaMostlyDisabled = own.sdmaMostlyDisabled();
  inputs.swizzleMode = tiled ? swizzle->mode : 0;
  if (placement) {
    inputs.tiledPastDmaReach = !placement->withinDmaReach(*swizzle);
    inputs.tiledWithoutDmaLayout = !checkTiledCopy(own, *swizzle, *placement, dst, src);
  }
  const CopyPlanDecisions decisions = decideCopyPlan(inputs);
  DeviceCopy planner(stream, own, argsLoc, swizzle, geometry, dst, src, decisions, pinStep);
  StreamWork work = planner.build();
  if (stream.library->profiler) [[unlikely]] {
    const Implementation implementation = decisions.useKernel ? Implementation::Kernel : Implementation::Dma;
    // A pinned copy ends in its unpin; the record keeps the copy's own times.
    recordMemOpWhenDone(stream, work, copyFacts(geometry, dst, src, implementation, decisions.stages()),
                        decisions.pins() ? planner.copyNode.get() : nullptr);
  }
  return work;
}

Stream::DeviceCopy::DeviceCopy(Stream& stream, CopyDevice& device, KernelArgsLoc argsLoc, const Swizzle* swizzle,
                               const CopyGeometry& geometry, const CopyEndpoint& dst, const CopyEndpoint& src,
                               const CopyPlanDecisions& decisions, PinStep pinStep)
    : stream(stream), device(device), argsLoc(argsLoc), swizzle(swizzle && swizzle->mode ? swizzle : nullptr),
      g(geometry), dst(dst), src(src), decisions(decisions), pinStep(pinStep) {}

StreamWork Stream::DeviceCopy::build() {
  if (decisions.pins())
    constructCopyByPinning();
  else if (decisions.stages())
    constructStagedCopy();
  else {
    constructCopyBetweenDeviceAccessibleMemory(g.dst, g.src, g.dstPitch, g.srcPitch, g.dstSlicePitch,
                                               g.srcSlicePitch);
    work.entry = copyNode.get();
    work.exit = copyNode;
    if (decisions.waitForCompletion && copyNode) waitFor(copyNode->event, true);
  }
  if (!last) return std::move(work);
  if (!last->event) last->event = stream.scheduler->getArmedEvent();
  if (!work.exit) work.exit = last;
  work.addNode(last);
  return std::move(work);
}

void Stream::DeviceCopy::waitFor(const Graph::EventPtr& event, bool coversStream) {
  work.waitEvent = event;
  work.waitCoversStream = coversStream;
}

void Stream::DeviceCopy::append(Graph::NodePtr node) {
  if (last) node->dependencies.push_back({last, nullptr});
  last = std::move(node);
}

Graph::NodePtr& Stream::DeviceCopy::appendHost(Graph::HostFunction function) {
  Graph::NodePtr node = stream.scheduler->getNode();
  node->makeHost().function = std::move(function);
  node->event = stream.scheduler->getArmedEvent();
  append(std::move(node));
  return last;
}

void Stream::DeviceCopy::appendKernel(KernelLaunchNode launch) {
  if (!launch.node) return;
  work.ticket = std::move(launch.ticket);
  work.keepAlive = std::move(launch.keepAlive);
  append(std::move(launch.node));
  copyNode = last;
}

void Stream::DeviceCopy::constructCopyByPinning() {
  auto spanOf = [&](bool pinned, const CopyEndpoint& side, std::uint64_t address, std::uint64_t pitch,
                    std::uint64_t slicePitch) {
    PinnedCopySides::Span span;
    if (!pinned) return span;
    // Host memory the runtime registered for another device is mapped for
    // this one too; only pageable memory is pinned.
    if (side.associated && side.info.base != 0 &&
        (side.info.type == PointerMemoryType::PinnedHost || side.info.type == PointerMemoryType::RuntimeAllocation)) {
      span.address = side.info.base;
      span.size = side.info.size;
      span.owner = side.associated;
      return span;
    }
    span.address = address;
    span.size = slicePitch * (g.depth - 1) + pitch * (g.height - 1) + g.width;
    return span;
  };
  auto sides = std::make_shared<PinnedCopySides>(
      device.memory, spanOf(decisions.pinDestination, dst, g.dst, g.dstPitch, g.dstSlicePitch),
      spanOf(decisions.pinSource, src, g.src, g.srcPitch, g.srcSlicePitch));
  Graph::NodePtr pin;
  if (pinStep == PinStep::atCall) {
    // Pinned before anything is built: a failed pin is the call's failure.
    // Should the work never run, the pins go with the last reference.
    sides->pin();
  } else {
    pin = appendHost([sides](const Graph::HostFnArgs&) { sides->pin(); });
    // The copy must not touch pages its pin failed to pin: it is placed once
    // the pin is done, and fails with it.
    pin->event->flags.fetch_or(Graph::Event::holdsDependentsFlag, std::memory_order_relaxed);
    work.pinningHead = pin.get();
  }
  constructCopyBetweenDeviceAccessibleMemory(g.dst, g.src, g.dstPitch, g.srcPitch, g.dstSlicePitch,
                                             g.srcSlicePitch);
  work.entry = copyNode.get();
  // The unpin runs after a failed pin or copy too: whatever was pinned is
  // released. It waits for the pin itself as well as the copy, so it
  // completes with the first failure of the three, the operation's.
  Graph::NodePtr& unpin = appendHost([sides](const Graph::HostFnArgs&) { sides->unpin(); });
  if (copyNode && pin) unpin->dependencies.push_back({std::move(pin), nullptr});
  unpin->getHost().runsAfterFailure = 1;
  // Unpins stay in the order of their copies.
  if (!work.pinningHead) work.pinningHead = unpin.get();
  work.exit = unpin;
  // The call returns once the pages are unpinned again, not just copied:
  // the caller may free or pin them next (a copy on another stream pinning
  // the same pages would otherwise be refused).
  if (copyNode) waitFor(unpin->event, true);
  work.pinningTail = unpin;
}

std::uint64_t Stream::DeviceCopy::stagingBuffer() {
  {
    std::lock_guard<ByteSpinLock> lock(stream.workLock);
    if (stream.staging.address) return stream.staging.address;
  }
  // Set-up and allocation take other subsystems' locks: not under the
  // stream's.
  device.setUp();
  MemoryAllocator& allocator = device.stagingAllocator();
  const std::uint64_t address = allocator.allocate(copyStagingLimit, 1);
  {
    std::lock_guard<ByteSpinLock> lock(stream.workLock);
    if (!stream.staging.address) {
      stream.staging = {address, copyStagingLimit, &allocator, 1};
      return address;
    }
  }
  allocator.free(address, copyStagingLimit);
  std::lock_guard<ByteSpinLock> lock(stream.workLock);
  return stream.staging.address;
}

void Stream::DeviceCopy::constructStagedCopy() {
  const std::uint64_t staging = stagingBuffer();
  const std::uint64_t rowBytes = g.rowBytes();
  const std::uint64_t sliceBytes = rowBytes * g.height;
  const CopyGeometry box = g;
  if (decisions.stageSource) {
    Graph::NodePtr& stage = appendHost([box, staging, rowBytes, sliceBytes](const Graph::HostFnArgs&) {
      copyRows(staging, box.src, box.width, box.height, box.depth, rowBytes, box.srcPitch, sliceBytes,
               box.srcSlicePitch);
    });
    work.stagingHead = stage.get();
    // An asynchronous copy returns once its source is staged; only a
    // synchronous one stages in stream order.
    if (decisions.synchronous) work.entry = stage.get();
    waitFor(stage->event, decisions.synchronous);
  }
  constructCopyBetweenDeviceAccessibleMemory(
      decisions.stageDestination ? staging : g.dst, decisions.stageSource ? staging : g.src,
      decisions.stageDestination ? rowBytes : g.dstPitch, decisions.stageSource ? rowBytes : g.srcPitch,
      decisions.stageDestination ? sliceBytes : g.dstSlicePitch, decisions.stageSource ? sliceBytes : g.srcSlicePitch);
  if (!work.entry) work.entry = copyNode.get();
  if (!work.stagingHead) work.stagingHead = copyNode.get();
  if (decisions.stageSource) work.stagingTail = copyNode;
  if (decisions.waitForCompletion && copyNode) waitFor(copyNode->event, true);
  if (decisions.stageDestination) {
    Graph::NodePtr& unstage = appendHost([box, staging, rowBytes, sliceBytes](const Graph::HostFnArgs&) {
      copyRows(box.dst, staging, box.width, box.height, box.depth, box.dstPitch, rowBytes, box.dstSlicePitch,
               sliceBytes);
    });
    work.stagingTail = unstage;
    work.exit = unstage;
    waitFor(unstage->event, true);
  }
  if (!work.exit) work.exit = copyNode;
}

void Stream::DeviceCopy::constructCopyBetweenDeviceAccessibleMemory(std::uint64_t to, std::uint64_t from,
                                                                    std::uint64_t dstPitch, std::uint64_t srcPitch,
                                                                    std::uint64_t dstSlicePitch,
                                                                    std::uint64_t srcSlicePitch) {
  if (swizzle) return constructTiledCopy(to, from, dstPitch, srcPitch);
  if (decisions.useKernel) {
    appendKernel(libraryOf(device).copyMemory(stream, argsLoc, reinterpret_cast<void*>(to),
                                              reinterpret_cast<const void*>(from), g.width, g.height, g.depth,
                                              dstPitch, srcPitch, dstSlicePitch, srcSlicePitch, decisions.pinSource,
                                              decisions.pinDestination));
    return;
  }
  Graph::CopyNodeInfo& info = appendDmaCopy();
  info.destination = to;
  info.destinationPitch = dstPitch;
  info.destinationSlicePitch = dstSlicePitch;
  info.source = from;
  info.sourcePitch = srcPitch;
  info.sourceSlicePitch = srcSlicePitch;
}

Graph::CopyNodeInfo& Stream::DeviceCopy::appendDmaCopy() {
  Graph::NodePtr node = stream.scheduler->getNode();
  Graph::CopyNodeInfo& info = node->makeDmaCopy();
  // Engine copies are small (the kernel takes 1 MiB and more), so the
  // counts fit.
  info.width = static_cast<std::uint32_t>(g.width);
  info.height = static_cast<std::uint32_t>(g.height);
  info.depth = static_cast<std::uint32_t>(g.depth);
  node->device = &device.device;
  node->event = stream.scheduler->getArmedEvent();
  append(std::move(node));
  copyNode = last;
  return info;
}

void Stream::DeviceCopy::constructTiledCopy(std::uint64_t to, std::uint64_t from, std::uint64_t dstPitch,
                                            std::uint64_t srcPitch) {
  const TiledPlacement placement = placeTiledCopy(g, *swizzle, dst.info.base, src.info.base);
  const bool toLinear = placement.toLinear;
  const std::uint64_t tiledPitch = toLinear ? g.srcPitch : g.dstPitch;
  const auto tiledX = static_cast<std::uint32_t>(placement.tiledX);
  const auto tiledY = static_cast<std::uint32_t>(placement.tiledY);
  const std::uint64_t linear = toLinear ? to : from;
  const std::uint64_t linearPitch = toLinear ? dstPitch : srcPitch;
  const auto width = static_cast<std::uint32_t>(placement.width);
  const auto height = static_cast<std::uint32_t>(placement.height);
  if (decisions.useKernel) {
    // The surface's memory record bounds what the copy's blocks may reach.
    const std::uint64_t surfaceSize = (toLinear ? src : dst).info.size;
    appendKernel(libraryOf(device).tiledCopyMemory(
        stream, argsLoc, reinterpret_cast<void*>(swizzle->surface), reinterpret_cast<void*>(linear), linearPitch,
        width, height, tiledX, tiledY, swizzle->extent, surfaceSize, swizzle->log2ElementSize, swizzle->mode,
        toLinear));
    return;
  }
  // The engine follows the hardware's layout with no bound of its own and
  // stops on a mode without one: planning checked the copy as the kernel
  // does, and chose the engine only for a mode it has.
  Graph::CopyNodeInfo& info = appendDmaCopy();
  info.destination = toLinear ? linear : swizzle->surface;
  info.destinationPitch = toLinear ? linearPitch : tiledPitch;
  info.source = toLinear ? swizzle->surface : linear;
  info.sourcePitch = toLinear ? tiledPitch : linearPitch;
  info.tiledWordA = swizzle->extent;
  info.tiledWordB = swizzle->heightMinusOne;
  info.tiledX = tiledX;
  info.tiledY = tiledY;
  info.log2ElementSize = swizzle->log2ElementSize;
  info.swizzleMode = swizzle->mode;
  info.detile = toLinear ? 1 : 0;
}

} // namespace quorvane
