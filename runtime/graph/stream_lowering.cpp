// Kernel, copy and fill nodes lower through the stream's own work
// constructors. Their argument records are dedicated buffers, kept alive by
// the work, because every launch of the bake replays the same dispatches.
#include "graph/stream_lowering.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "code/kernel_call.h"
#include "context/device.h"
#include "context/kernel_occupancy.h"
#include "engine/copy_geometry.h"
#include "engine/device_copy.h"
#include "engine/kernel_launch_node.h"
#include "engine/launch_attributes.h"
#include "engine/stream.h"

namespace quorvane::Template {

namespace {

/// Beyond these the occupancy queries of a stream launch refuse the shape.
constexpr std::uint64_t maxCooperativeBlockSize = 1024;
constexpr std::uint32_t maxCooperativeSharedSize = 65536;

Stream& streamOf(const LoweringTarget& target) {
  if (!target.stream)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidResourceHandle, "%s",
                                               "Graph work needs a stream to lower for");
  return *target.stream;
}

/// The kernel on the stream's device: through the host stub when the node
/// has one, else the device kernel the node was captured with.
DeviceKernel* kernelFor(const KernelNode& node, const LoweringTarget& target) {
  if (!node.func && !node.kernel)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidDeviceFunction, "%s", "Kernel node has no kernel");
  if (!node.func) return node.kernel;
  KernelCall lookup;
  lookup.setKernelSymbolFromHostFunction(node.func, static_cast<int>(streamOf(target).getDevice()->ordinal));
  return lookup.kernel;
}

/// The limit a cooperative launch on the stream checks, on the stream's
/// device. Shapes the launch itself refuses are left to it.
void checkCooperativeLimit(const Stream& stream, const KernelCall& call) {
  std::uint64_t blockSize = std::uint64_t{call.block.x} * call.block.y * call.block.z;
  if (blockSize < 1 || blockSize > maxCooperativeBlockSize || call.dynamicSharedMemory > maxCooperativeSharedSize)
    return;
  const Device& device = *stream.getDevice();
  std::uint32_t perMultiprocessor = device.isa->limits->computeUnitsPerMultiprocessor;
  std::uint32_t multiprocessors = perMultiprocessor ? device.computeUnitCount / perMultiprocessor : 0;
  std::uint32_t resident = occupancyModelOf(device, *call.kernel)
                               .activeBlocksOfSize(static_cast<std::uint32_t>(blockSize), call.dynamicSharedMemory);
  checkCooperativeGrid(std::uint64_t{call.grid.x} * call.grid.y * call.grid.z, multiprocessors, resident);
}

} // namespace

StreamWork lowerKernelLaunch(const LoweringTarget& target, const KernelNode& node) {
  KernelCall call;
  call.kernel = kernelFor(node, target);
  Stream& stream = streamOf(target);
  call.grid = {node.grid[0], node.grid[1], node.grid[2]};
  call.block = {node.block[0], node.block[1], node.block[2]};
  call.dynamicSharedMemory = node.sharedMemBytes;
  // Copied into the dedicated record at once; the node keeps its bytes.
  call.argumentPointer = node.arguments.data();
  call.argumentSize = node.arguments.size();
  if (!node.attributes.cooperative) return stream.getLaunchKernel(call, KernelArgsLoc::dedicated);
  // As a cooperative launch on the stream: the grid must fit, and every
  // launch zeroes the barrier word first. The word exists before the
  // record is written, so that the record names it.
  checkCooperativeLimit(stream, call);
  StreamWork reset = stream.getCooperativeReset();
  StreamWork work = stream.getLaunchKernel(call, KernelArgsLoc::dedicated);
  work.entry->dependencies.push_back({reset.exit, {}});
  work.entry = reset.entry;
  return work;
}

StreamWork lowerDeviceCopy(const LoweringTarget& target, const CopyNode& node) {
  Stream& stream = streamOf(target);
  const CopyParams& p = node.params;
  CopyGeometry geometry;
  geometry.dst = p.destination;
  geometry.src = p.source;
  geometry.width = p.width;
  geometry.height = p.height;
  geometry.depth = p.depth;
  geometry.dstPitch = p.destinationPitch;
  geometry.srcPitch = p.sourcePitch;
  geometry.dstSlicePitch = p.destinationSlicePitch;
  geometry.srcSlicePitch = p.sourceSlicePitch;
  geometry.applyPitchDefaults();
  geometry.checkArithmetic();
  if (geometry.isEmpty()) return {};
  StreamWork work =
      Stream::DeviceCopy::plan(stream, Stream::ApiKind::asynchronous, geometry, KernelArgsLoc::dedicated,
                               p.swizzle.mode != 0 ? &p.swizzle : nullptr, Stream::DeviceCopy::PinStep::inStreamOrder);
  // Pages pinned at each launch may fail to pin. Such a copy then fails
  // alone, as a copy on the stream does: its unpin ends it, reports the
  // failure to the stream and hands it to none of the graph's later nodes.
  if (work.pinningHead && work.pinningTail && work.pinningTail->event)
    work.pinningTail->event->reportsTo(stream.getFailures());
  return work;
}

StreamWork lowerFill(const LoweringTarget& target, const FillNode& node) {
  Stream& stream = streamOf(target);
  cudaMemsetParams params{};
  params.dst = reinterpret_cast<void*>(node.dst);
  params.pitch = node.pitch;
  params.value = node.value;
  params.elementSize = node.elementSize;
  params.width = node.width;
  params.height = node.height;
  return stream.getFillMemory(params, 1, 0, KernelArgsLoc::dedicated);
}

} // namespace quorvane::Template
