// Kernel, copy and fill nodes lower through the stream's own work
// constructors. Their argument records are dedicated buffers, kept alive by
// the work, because every launch of the bake replays the same dispatches.
#include "graph/stream_lowering.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "code/kernel_call.h"
#include "core/device.h"
#include "engine/copy_geometry.h"
#include "engine/device_copy.h"
#include "engine/kernel_launch_node.h"
#include "engine/stream.h"

namespace quorvane::Template {

namespace {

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

} // namespace

StreamWork lowerKernelLaunch(const LoweringTarget& target, const KernelNode& node) {
  KernelCall call;
  call.kernel = kernelFor(node, target);
  call.grid = {node.grid[0], node.grid[1], node.grid[2]};
  call.block = {node.block[0], node.block[1], node.block[2]};
  call.dynamicSharedMemory = node.sharedMemBytes;
  // Copied into the dedicated record at once; the node keeps its bytes.
  call.argumentPointer = node.arguments.data();
  call.argumentSize = node.arguments.size();
  return streamOf(target).getLaunchKernel(call, KernelArgsLoc::dedicated);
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
  return Stream::DeviceCopy::plan(stream, Stream::ApiKind::asynchronous, geometry, KernelArgsLoc::dedicated, nullptr);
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
