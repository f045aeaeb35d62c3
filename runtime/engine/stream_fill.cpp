// Memsets on a stream: where the memory lies decides between an SDMA
// constant fill, the device library's fill kernel and a host fill.
#include <cstring>
#include <mutex>

#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "engine/allocated_range_check.h"
#include "engine/fill_device.h"
#include "engine/fill_shape.h"
#include "engine/kernel_launch_node.h"
#include "engine/memop_profile.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "memory/allocation_registry.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"
#include "memory/pointer_info.h"

namespace quorvane {
namespace {

/// SDMA fills only single rows up to this size; the kernel does the rest.
constexpr std::uint64_t largestDmaFill = 0x80000;

/// The host may write memory that no device owns; under XNACK a device may
/// also reach runtime host memory handed to shared virtual memory.
bool fillsOnDevice(const PointerInfo& target, bool xnack) {
  if (target.deviceLocal) return true;
  if (!xnack || target.type != PointerMemoryType::RuntimeAllocation) return false;
  const auto* host = std::get_if<HostMemoryFlags>(&target.flags);
  return host && host->svmGranularityLog2 != 0;
}

/// Writes the ragged ends of a constant fill through the HSA runtime, which
/// reaches device memory at any alignment.
void writeRaggedEnds(const DwordFillSplit& split, std::uint32_t pattern) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &pattern, sizeof bytes);
  for (auto [address, size] : {std::pair{split.head, split.headBytes}, std::pair{split.tail, split.tailBytes}})
    for (std::uint64_t offset = 0; offset < size; offset += sizeof bytes)
      hsaCopyMemory(reinterpret_cast<void*>(address + offset), bytes, std::min<std::uint64_t>(sizeof bytes, size - offset));
}

/// A synchronous fill returns once done when the host may read the memory
/// right away: pinned host memory, memory of a context or allocation with
/// synchronous memory operations, recorded host memory, and memory the
/// runtime does not know (pageable application memory, filled by a host
/// node).
bool synchronousFillWaits(const PointerInfo& target) {
  if (target.type == PointerMemoryType::PinnedHost || target.type == PointerMemoryType::Unknown) return true;
  if (target.extras && target.extras->syncMemops) return true;
  if (synchronizesMemoryOperations(target.context)) return true;
  return !target.deviceLocal && target.base != 0;
}

using MemOpImplementation = Profile::v0::Records::MemOp::Implementation;

/// The fill as its profile record describes it.
MemOpFacts fillFacts(const FillShape& shape, const MemoryDevice* target, MemOpImplementation implementation) {
  MemOpFacts facts;
  facts.kind = Profile::v0::Records::MemOp::Kind::Fill;
  facts.implementation = implementation;
  facts.dimensions = static_cast<std::uint8_t>(shape.dimensions());
  facts.destination = target;
  facts.elementWidth = static_cast<std::uint8_t>(shape.patternWidth);
  facts.size = shape.totalBytes() / shape.patternWidth;
  return facts;
}

} // namespace

StreamWork Stream::getFillMemory(const cudaMemsetParams& params, std::uint64_t depth, std::uint64_t slicePitch,
                                 KernelArgsLoc argsLoc) {
  const FillShape shape = reduceFill(params, depth, slicePitch);
  if (shape.isEmpty()) return StreamWork();
  return buildFill(shape, library->allocationRegistry->getPointerInfo(shape.destination), argsLoc);
}

void Stream::fillMemory(ApiKind kind, const cudaMemsetParams& params, std::uint64_t depth, std::uint64_t slicePitch) {
  const FillShape shape = reduceFill(params, depth, slicePitch);
  // The capture steps take the capture lock, which comes before the work lock.
  if (isCapturing()) {
    const auto fills = capturedFills(params, shape);
    if (!fills.empty()) captureFills(*this, fills);
    return;
  }
  if (shape.isEmpty()) return;
  takeDeviceTraps();
  const PointerInfo target = library->allocationRegistry->getPointerInfo(shape.destination);
  // Reserved address space keeps the refusal buildFill gives it.
  if (target.type != PointerMemoryType::ReservedAddress)
    checkAllocatedRange(*library->allocationRegistry, target, shape.destination, shape.span(), "fill destination");
  StreamWork work = buildFill(shape, target, static_cast<KernelArgsLoc>(0));
  enqueue(work);
  if (kind == ApiKind::synchronous && synchronousFillWaits(target)) synchronizeForCall();
}

StreamWork Stream::buildFill(const FillShape& shape, const PointerInfo& target, KernelArgsLoc argsLoc) {
  // A reservation without memory behind it would fault the host node.
  if (target.type == PointerMemoryType::ReservedAddress)
    throw ApiError(cudaErrorInvalidValue, "%s", "the fill's destination is reserved address space without memory");
  if (fillsOnDevice(target, library->xnack)) {
    const FillDevice facts = fillDeviceOf(*device);
    if (target.deviceLocal && target.deviceLocal != facts.memory && target.deviceLocal->ordinal >= 0) {
      // Device memory of another GPU is filled by that GPU, on this stream's
      // helper stream there; the work is still ordered on this stream.
      Stream* helper = getHelperStream(static_cast<std::uint32_t>(target.deviceLocal->ordinal));
      return helper->getDeviceFill(shape, argsLoc, target.deviceLocal);
    }
    return getDeviceFill(shape, argsLoc, target.deviceLocal);
  }
  std::function<void()> fill = [shape] { fillOnHost(shape); };
  if (library->profiler) [[unlikely]]
    fill = recordedHostOperation(*this, fillFacts(shape, nullptr, MemOpImplementation::Host), std::move(fill));
  return getCallback("memset", std::move(fill), false);
}

StreamWork Stream::getDeviceFill(const FillShape& shape, KernelArgsLoc argsLoc, const MemoryDevice* target) {
  const FillDevice facts = fillDeviceOf(*device);
  const bool dma =
      shape.dimensions() == 1 && shape.widthBytes <= largestDmaFill && shape.patternWidth == 1 && facts.hasDmaQueues;
  StreamWork work = dma ? getDmaFill(shape, facts.dwordFillsOnly) : getKernelFill(shape, argsLoc, facts);
  if (library->profiler) [[unlikely]]
    recordMemOpWhenDone(*this, work,
                        fillFacts(shape, target, dma ? MemOpImplementation::Dma : MemOpImplementation::Kernel));
  return work;
}

StreamWork Stream::getKernelFill(const FillShape& shape, KernelArgsLoc argsLoc, const FillDevice& facts) {
  if (!facts.library) throw ApiError(cudaErrorNotSupported, "%s", "the device has no device library to fill memory");
  KernelLaunchNode launch =
      facts.library->fillMemory(*this, argsLoc, reinterpret_cast<void*>(shape.destination), shape.pattern,
                                shape.widthBytes, shape.rows, shape.slices, shape.pitch, shape.slicePitch);
  StreamWork work;
  if (!launch.node) return work;
  if (!launch.node->event) launch.node->event = scheduler->getArmedEvent();
  work.entry = launch.node.get();
  work.exit = launch.node;
  work.ticket = std::move(launch.ticket);
  work.keepAlive = std::move(launch.keepAlive);
  work.addNode(std::move(launch.node));
  return work;
}

StreamWork Stream::getDmaFill(const FillShape& shape, bool dwordFillsOnly) {
  DwordFillSplit split;
  if (dwordFillsOnly) {
    split = splitDwordFill(shape.destination, shape.widthBytes);
  } else {
    split.body = shape.destination;
    split.bodyBytes = shape.widthBytes;
  }
  StreamWork work;
  Graph::NodePtr fill;
  if (split.bodyBytes) {
    fill = scheduler->getNode();
    Graph::FillNodeInfo& info = fill->makeDmaFill();
    info.destination = split.body;
    info.value = shape.pattern;
    info.size = static_cast<std::uint32_t>(split.bodyBytes);
    fill->device = device;
    fill->event = scheduler->getArmedEvent();
    work.entry = fill.get();
    work.exit = fill;
  }
  if (split.headBytes || split.tailBytes) {
    // The engine would refuse these bytes: the host writes them after the
    // body (or alone when there is no whole dword).
    Graph::NodePtr ends = scheduler->getNode();
    ends->makeHost().function = [split, pattern = shape.pattern](const Graph::HostFnArgs&) {
      writeRaggedEnds(split, pattern);
    };
    ends->event = scheduler->getArmedEvent();
    if (fill) ends->dependencies.push_back({fill, nullptr});
    if (!work.entry) work.entry = ends.get();
    work.exit = ends;
    fill = std::move(ends);
  }
  work.addNode(std::move(fill));
  return work;
}

} // namespace quorvane
