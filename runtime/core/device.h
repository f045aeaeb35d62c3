// One GPU as the runtime sees it.
//
// Construction only identifies and measures the GPU (HSA agent, HSAKMT node,
// memory bank, ISA, PCI attributes, two switches); it allocates nothing that
// lives on. Queues, allocators and the trap buffer belong to the lazy set-up
// on first use; the device library and the peer list are bound by the
// library context's initialization once the devices are numbered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <quorvane/export.h>

#include "core/isa_table.h"
#include "core/shared_object.h"
#include "hsa/agent.h"
#include "hsakmt/topology.h"

namespace quorvane {

class CUDAContext;
class Device;
class DeviceLibraryBase;

/// Shared by the two ends of a peer relation (one per peer of a device).
struct PeerLink {
  /// Some IO link from the peer to this device is XGMI.
  std::uint8_t xgmi = 0;
  /// How often access to the peer was enabled and not disabled.
  std::atomic<std::uint64_t> enableCount{0};
};

struct PeerEntry {
  Device* peer;
  std::unique_ptr<PeerLink> link;
};

class QUORVANE_EXPORT Device {
public:
  /// Identifies the GPU behind `agent`; throws code 3 on every failure.
  explicit Device(hsa_agent_t agent);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  /// "<product> - <agent name> (<vendor>) <<ISA name>>".
  std::string getName() const;

  /// Loads this device's library and builds its peer list from the IO links
  /// that lead to its node. `nodeDevices` maps HSAKMT node ids to devices
  /// (null where a node is no device); every link's ends lie inside it.
  /// Code 3 "Could not load device library for %s: %s".
  void loadDeviceLibrary(std::span<Device* const> nodeDevices,
                         std::span<const HsaIoLinkProperties> links);

  /// The set-up on first use (allocators, queues, staging, trap handler).
  /// Not available yet: fails with code 801 until it is built.
  void lazyInitialize();

  hsa_agent_t agent;
  std::uint32_t kmtNode = 0;
  /// Assigned after the devices are sorted.
  std::uint32_t ordinal = 0;
  const IsaInfo* isa = nullptr;
  /// From GB_ADDR_CONFIG; all 0 when the tile configuration is unreadable.
  std::uint8_t tileConfig[3] = {0, 0, 0};
  std::string agentName;
  std::string vendorName;
  std::string isaName;
  /// bus << 8 | device << 3 | function.
  std::uint32_t pciLocation = 0;
  std::uint32_t pciDomain = 0;
  std::uint32_t memoryBusWidth = 0;
  std::uint16_t subsystemVendorId = 0;
  std::uint16_t subsystemDeviceId = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint8_t revision = 0;
  std::string productName;
  std::uint64_t uniqueId = 0;
  std::uint32_t computeUnitCount = 0;
  std::uint32_t maxClockMhz = 0;
  std::uint32_t memoryClockMhz = 0;
  std::uint32_t maxWavesPerComputeUnit = 0;
  std::uint32_t simdsPerComputeUnit = 0;
  std::uint64_t gridMaxSize = 0;
  std::uint32_t workgroupMaxSize = 0;
  std::uint32_t gridMaxDim[3] = {0, 0, 0};
  std::uint16_t workgroupMaxDim[3] = {0, 0, 0};
  /// A probe allocation of host-accessible device-local memory succeeded.
  std::uint8_t hostVisibleDeviceMemory = 0;
  std::uint64_t globalMemorySize = 0;
  /// Shared memory per work-group in bytes.
  std::uint32_t groupSegmentSize = 0;
  std::uint32_t wavefrontSize = 0;
  /// Dispatches fence at system scope instead of agent scope.
  std::uint8_t forceSystemScope = 0;
  /// The copy planner prefers the copy kernel over SDMA.
  std::uint8_t sdmaMostlyDisabled = 0;
  /// Bit 0: may be chosen as default device.
  std::atomic<std::uint8_t> enabled{1};
  /// Copied into every new context of the device.
  std::uint32_t deviceFlags = 0;
  /// Bit 0: the lazy set-up has completed.
  std::atomic<std::uint8_t> initialized{0};
  /// Guards the lazy set-up and the set of linkers.
  std::recursive_mutex mutex;
  /// Devices reachable over an IO link, in the order of their first link.
  std::vector<PeerEntry> peers;
  /// The device library file, closed with the device.
  SharedObjectHandle libraryHandle;
  /// The library's object; not owned.
  DeviceLibraryBase* deviceLibrary = nullptr;
  /// Guards the primary context's creation.
  std::mutex primaryContextMutex;
  CUDAContext* primaryContext = nullptr;
  std::uint8_t primaryContextCreated = 0;
};

} // namespace quorvane
