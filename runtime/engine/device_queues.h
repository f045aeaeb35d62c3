// How the scheduler finds the hardware queues of a node's device.
#pragma once

#include <functional>
#include <span>

namespace quorvane {
class Device;
}

namespace quorvane::Graph {

class ComputeQueue;
class DmaQueue;

/// The compute and SDMA queues of one device, in queue order.
struct DeviceQueues {
  std::span<ComputeQueue* const> compute;
  std::span<DmaQueue* const> dma;
};

/// Maps a node's device to its queues; called in a scheduler cycle for
/// every barrier, dispatch, copy and fill it places. The device owner
/// supplies it (its queues exist once the device is set up, before any of
/// its nodes).
using DeviceQueueLookup = std::function<DeviceQueues(Device*)>;

} // namespace quorvane::Graph
