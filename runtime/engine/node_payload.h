// What a scheduler node does: the payload kinds and their records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/event.h"

namespace quorvane {
class DeviceKernel;
}

namespace quorvane::Graph {

/// The payload kind of a node. `invalid` marks a payload left behind by a
/// failed construction; it is treated like `none`.
enum class NodeKind : std::uint8_t {
  none = 0,
  barrier = 1,
  kernel = 2,
  copy = 3,
  fill = 4,
  host = 5,
  invalid = 255,
};

/// Fence scopes use the HSA encoding: 0 none, 1 agent, 2 system.
struct BarrierNodeInfo {
  std::uint32_t acquireScope = 0;
  std::uint32_t releaseScope = 0;
  /// A signal handle that must also reach 0 before the barrier completes, or 0.
  std::uint64_t waitSignal = 0;
  /// A signal handle that is also decremented at completion, or 0.
  std::uint64_t completionSignal = 0;
};

struct KernelNodeInfo {
  DeviceKernel* kernel = nullptr;
  std::uint64_t kernelArgs = 0;
  std::uint32_t blockX = 0, blockY = 0, blockZ = 0;
  /// In blocks.
  std::uint32_t gridX = 0, gridY = 0, gridZ = 0;
  std::uint32_t dynamicSharedBytes = 0;
  std::uint32_t acquireScope = 0;
  std::uint32_t releaseScope = 0;
};

struct CopyNodeInfo {
  std::uint64_t destination = 0, destinationPitch = 0, destinationSlicePitch = 0;
  std::uint64_t source = 0, sourcePitch = 0, sourceSlicePitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 1;
  std::uint32_t depth = 1;
  std::uint32_t tiledWordA = 0;
  std::uint32_t tiledWordB = 0;
  std::uint32_t tiledX = 0;
  std::uint32_t tiledY = 0;
  std::uint8_t log2ElementSize = 0;
  /// 0: neither side is tiled.
  std::uint8_t swizzleMode = 0;
  /// 1: the source is the tiled side.
  std::uint8_t detile = 0;
};

struct FillNodeInfo {
  std::uint64_t destination = 0;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
};

/// The events a host function receives (those of its payload).
using HostFnArgs = std::span<const EventPtr>;
using HostFunction = std::function<void(const HostFnArgs&)>;

struct HostNodeInfo {
  /// May be empty: the node then only orders and completes.
  HostFunction function;
  std::array<EventPtr, 2> events;
  std::uint32_t eventCount = 0;
  /// Runs even when work it follows failed: the clean-up of resources that
  /// the runtime itself holds for that work (stream destruction, interprocess
  /// slots), which must not leak or leave other processes waiting.
  std::uint8_t runsAfterFailure = 0;

  HostFnArgs getArgs() const { return HostFnArgs(events.data(), eventCount); }
};

} // namespace quorvane::Graph
