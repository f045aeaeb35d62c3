// The device library's way into libquorvane's kernel launch.
#pragma once

#include <cstdint>

#include "code/kernel_call.h"
#include "engine/kernel_launch_node.h"
#include "launch_geometry.h"
#include "tiled_copy_plan.h"

#include <quorvane/device_library.h>

namespace quorvane::devlib {

/// __quorvaneLaunchKernel, or code 801 (not supported) while the runtime
/// does not export it: the library must load either way.
std::uint32_t launchKernel(void* stream, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3, std::uint64_t w4,
                           const void* args, std::uint64_t argsSize, void** handleSlot);

/// What the launchers need of the stream's device: its ordinal and compute
/// units, with this library's wave size.
LaunchDevice streamLaunchDevice(Stream& stream);
/// What the tiled copy needs of it: ISA version and tile configuration.
TiledCopyDevice streamTiledCopyDevice(Stream& stream);
TiledCopyDevice tiledCopyDevice(const Device& device);

/// The dispatch of `call` on the stream, built by the stream's launch path
/// and not enqueued.
KernelLaunchNode buildStreamLaunchNode(Stream& stream, KernelArgsLoc argsLoc, KernelCall& call,
                                       bool forceSystemAcquire, bool forceSystemRelease);

} // namespace quorvane::devlib
