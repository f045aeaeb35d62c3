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
#include <thread>
#include <vector>

#include <quorvane/export.h>

#include "foundation/isa_table.h"
#include "foundation/ref_count_object_pool.h"
#include "foundation/shared_object.h"
#include "hsa/agent.h"
#include "hsakmt/topology.h"

struct cudaDeviceProp;

namespace quorvane {

struct DeviceInfoRecord;

class CUDAContext;
class Device;
class DeviceAllocators;
class DeviceCodeSeam;
class DeviceCopySeam;
class DeviceLibraryBase;
class DeviceMemorySeam;
class EventThreadPool;
class MemoryAllocator;
class TrapBuffer;

namespace Graph {
class ComputeQueue;
class DmaQueue;
class DmaRingMemory;
class Event;
using EventPtr = RefCountObjectPool<Event>::Ptr;
} // namespace Graph

/// Shared by the two ends of a peer relation (one per peer of a device).
struct PeerLink {
  /// Some IO link from the peer to this device is XGMI.
  std::uint8_t xgmi = 0;
  /// How many holders the peer's access has: context pairs that enabled it
  /// (context_peer_access.h) and IPC imports. Not 0: the peer reaches the
  /// memory.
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

  /// Sets the ordinal once the devices are sorted and builds the device's
  /// memory and code seams, which carry it.
  void number(std::uint32_t position);

  /// The set-up on first use (allocators, queues, staging, the library
  /// device context, trap buffer and handler); returns at once once done,
  /// and on the thread running this device's set-up. A failed attempt keeps
  /// what it built (others may already hold it) and the next call goes on
  /// from there.
  void lazyInitialize();

  /// The link for `peer`; code 101 "Device is not a peer." when `peer` is
  /// not in the list.
  PeerLink& peerLink(const Device& peer);
  /// Counted holds on the peer's access to this device's memory (an enabled
  /// context pair, an IPC import): true when the count was 0 before (enable)
  /// or was not (disable). The first holder maps the device's memory to the
  /// peer; concurrent enablers return only once that mapping is done. Code
  /// 101 "Device is not a peer.".
  bool enablePeerAccess(Device* peer);
  bool disablePeerAccess(Device* peer);
  /// Maps every committed block of the peer-mapped allocators to the
  /// device's mapped nodes (its own node alone without enabled peers).
  void updateAllocationMappings();

  /// The runtime's own stream-less copies between host and device memory;
  /// `toHost`: the destination is host memory. The event completes once all
  /// bytes have arrived (at once for size 0).
  Graph::EventPtr copyAsync(void* dst, const void* src, std::uint64_t size, bool toHost);
  void copy(void* dst, const void* src, std::uint64_t size, bool toHost);
  Graph::EventPtr zeroAsync(void* dst, std::uint64_t size);
  void zero(void* dst, std::uint64_t size);

  /// Puts a new SDMA queue in the place of `stopped`, one of this device's
  /// whose engine stopped on a fault, so that copies and fills placed from
  /// then on run. The stopped queue lives on with the device: events still
  /// name it, and it fails the work it holds. Null, with `stopped` left in
  /// place and the failure logged, when no queue can be made. In a scheduler
  /// cycle only.
  Graph::DmaQueue* replaceStoppedDmaQueue(Graph::DmaQueue& stopped) noexcept;

  /// Builds the device's region allocators and trap area if they do not
  /// exist yet (the first step of the lazy set-up) and publishes them to
  /// memory management. Needs the device numbered.
  DeviceAllocators& setUpAllocators();

  /// Device queries, answered from what construction recorded (defined with
  /// the device API). getAttribute refuses an unknown id with code 801
  /// "Unsupported attribute: %i".
  std::uint32_t getAttribute(int attribute) const;
  cudaDeviceProp& getProperties(cudaDeviceProp& out) const;
  void getDeviceInfoRecord(DeviceInfoRecord& out) const;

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
  /// Copied into every new context of the device; set and read by any
  /// thread without a lock.
  std::atomic<std::uint32_t> deviceFlags{0};
  /// Bit 0: the lazy set-up has completed.
  std::atomic<std::uint8_t> initialized{0};
  /// Guards the set-up and linkers; before any code registry's mutex (code_object_registry.h).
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
  /// The runtime's own context on this device (getInternalContext): built
  /// once, under its mutex, and never reset or destroyed. The mutex is
  /// taken with no context's mutex held, before the device's set-up `mutex`.
  std::mutex internalContextMutex;
  std::atomic<CUDAContext*> internalContext{nullptr};
  /// Built by number(); null before.
  std::unique_ptr<DeviceMemorySeam> memory;
  std::unique_ptr<DeviceCodeSeam> code;
  std::unique_ptr<DeviceCopySeam> copies;
  /// Built by setUpAllocators(); destroyed before the seams it refers to.
  std::unique_ptr<DeviceAllocators> allocators;

  // Built by the lazy set-up; declared in reverse order of their teardown.
  /// Gives the SDMA rings from the device's queue-memory region.
  std::unique_ptr<Graph::DmaRingMemory> ringMemory;
  std::vector<std::unique_ptr<Graph::ComputeQueue>> computeQueues;
  std::vector<std::unique_ptr<Graph::DmaQueue>> dmaQueues;
  /// SDMA queues whose engine stopped and that a new queue replaced.
  std::vector<std::unique_ptr<Graph::DmaQueue>> stoppedDmaQueues;
  /// What the scheduler's lookup hands out once `queuesPublished` is set.
  /// Their sizes never change; an SDMA entry changes only when a scheduler
  /// cycle replaces a stopped queue (the lookup's readers are such cycles).
  std::vector<Graph::ComputeQueue*> computeQueueList;
  std::vector<Graph::DmaQueue*> dmaQueueList;
  std::atomic<std::uint8_t> queuesPublished{0};
  struct StagingBuffer {
    void* pointer = nullptr;
    std::uint64_t size = 0;
    MemoryAllocator* allocator = nullptr;
  };
  /// With SDMA queues: the staging area of copyAsync, four equal slots.
  StagingBuffer stagingBuffer;
  /// Without SDMA queues: runs copies and zero fills on the host.
  std::unique_ptr<EventThreadPool> eventThreadPool;
  /// 256 zeroed bytes of host-coherent memory owned by device code.
  void* libraryDeviceContext = nullptr;
  /// The device word behind "__quorvane_library_device_context".
  void* libraryDeviceContextPointer = nullptr;
  std::unique_ptr<TrapBuffer> trapBuffer;
  /// Guards the staging slots' events and the slot counter.
  std::mutex stagingMutex;
  Graph::EventPtr stagingSlotEvents[4];
  std::uint32_t stagingSlotCounter = 0;
  /// Held by each peer enable and disable: a second enabler waits until the
  /// first has mapped.
  std::mutex peerMutex;
  /// The thread running this device's set-up, so that calls it makes
  /// itself return at once (other devices still set themselves up).
  std::atomic<std::thread::id> setUpThread{};
  /// The device variable is in the runtime registry's linker.
  std::uint8_t librarySymbolAdded = 0;
};

} // namespace quorvane
