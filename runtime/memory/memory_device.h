// What memory management needs of a GPU, and the process-wide list of them.
//
// Each quorvane::Device builds one when the devices are numbered (its
// DeviceMemorySeam); until a device exists (and in tests) a bare MemoryDevice
// stands for an HSAKMT node. Allocator sets,
// allocation records and pointer answers refer to devices through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

class DeviceAllocators;

class QUORVANE_EXPORT MemoryDevice {
public:
  MemoryDevice(std::int32_t ordinal, std::uint32_t kmtNode, bool deviceLocalMemory = true)
      : ordinal(ordinal), kmtNode(kmtNode), deviceLocalMemory(deviceLocalMemory) {}
  MemoryDevice(const MemoryDevice&) = delete;
  MemoryDevice& operator=(const MemoryDevice&) = delete;
  virtual ~MemoryDevice();

  /// The HSAKMT nodes that memory mapped to peers goes to: the device's own
  /// node, and those of its peers once access is enabled.
  virtual std::vector<std::uint32_t> getMappedNodeIds() const;

  /// Lets `peer` reach this device's memory (one more enable of the pair),
  /// and `dropPeerAccess` takes one back without unmapping. A bare device
  /// has no peers: code 101.
  virtual void enablePeerAccess(MemoryDevice& peer);
  virtual void dropPeerAccess(MemoryDevice& peer);

  /// Runs the device's lazy set-up if needed and returns its allocator set.
  /// quorvane::Device overrides it; a bare MemoryDevice only has the set that
  /// was published for it.
  virtual DeviceAllocators& setUpAllocators();

  /// The device's allocator set once its lazy set-up has published it, else
  /// null. Never waits: out-of-memory collection reads it while it may hold
  /// memory that a set-up in progress is waiting for.
  DeviceAllocators* allocatorsIfSetUp() const { return allocators.load(std::memory_order_acquire); }
  /// Called by the lazy set-up once the set is complete.
  void publishAllocators(DeviceAllocators* set) { allocators.store(set, std::memory_order_release); }

  const std::int32_t ordinal;
  const std::uint32_t kmtNode;
  /// Without device-local memory (an integrated GPU without carve-out), the
  /// device allocators back their blocks with host memory.
  const bool deviceLocalMemory;

private:
  std::atomic<DeviceAllocators*> allocators{nullptr};
};

/// The devices and nodes that memory management sees. Published whole and
/// never changed in place, so the interposed pointer query, which may run on
/// HSA's threads at any moment, reads it without a lock.
struct MemoryTopology {
  /// HSAKMT node of the first CPU node; host memory is allocated on it.
  std::uint32_t cpuKmtNode = 0;
  /// By ordinal; not owned.
  std::vector<MemoryDevice*> devices;
  /// HSAKMT node of each device, by ordinal; publishing fills it from
  /// `devices`.
  std::vector<std::uint32_t> deviceKmtNodes;

  std::size_t deviceCount() const { return devices.size(); }
  /// The device of a classified ordinal, or null for -1 and ordinals beyond
  /// the device count.
  MemoryDevice* deviceOrNull(std::int32_t ordinal) const {
    return ordinal >= 0 && static_cast<std::size_t>(ordinal) < devices.size() ? devices[ordinal] : nullptr;
  }
};

/// The current topology; empty (CPU node 0, no devices) until published.
QUORVANE_EXPORT const MemoryTopology& memoryTopology() noexcept;

/// Replaces the topology; the library context's initialization publishes it
/// once devices are numbered. Earlier topologies stay allocated, as lock-free
/// readers may still hold them.
QUORVANE_EXPORT void publishMemoryTopology(MemoryTopology topology);

} // namespace quorvane
