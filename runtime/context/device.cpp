/*
 * Construction reads one GPU's identity and limits from HSA and HSAKMT into the Device's fields,
 * leaving the lazy set-up to build queues and memory later. The HSAKMT node id comes first, since
 * the node properties, tile configuration, memory banks and host-visible probe all query by it.
 * Every failed query throws cudaErrorInitializationError, except the tile configuration and the
 * probe, which leave zero or false. After construction, number() gives the ordinal and builds the
 * seams, and setUpAllocators() builds on the memory seam, so it needs number() to have run.
 */
#include "context/device.h"

#include <cstdlib>
#include <vector>

#include "foundation/api_error.h"
#include "context/device_copy_seam.h"
#include "context/device_identity.h"
#include "context/device_seams.h"
#include "foundation/environment.h"
#include "context/hsa_agent_info.h"
#include "foundation/pci_attribute.h"
#include "foundation/platform_status.h"
#include "foundation/race_annotations.h"
#include "hsakmt/memory.h"
#include "diag/trap_buffer.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/dma_ring_memory.h"
#include "engine/event.h"
#include "engine/event_thread_pool.h"
#include "memory/device_allocators.h"

namespace quorvane {
namespace {

/// Missing tile configuration is not an error: the fields stay 0.
void readTileConfig(std::uint32_t node, std::uint32_t isaMajor, std::uint8_t (&fields)[3]) {
  // The array sizes must match the counts set below; the query fills at most that many entries.
  HSAuint32 tileConfig[32] = {};
  HSAuint32 macroTileConfig[16] = {};
  HsaGpuTileConfig config{};
  config.TileConfig = tileConfig;
  config.MacroTileConfig = macroTileConfig;
  config.NumTileConfigs = 32;
  config.NumMacroTileConfigs = 16;
  if (hsaKmtGetTileConfig(node, &config) != HSAKMT_STATUS_SUCCESS) return;
  // Only the first three derived values are kept; they come from GbAddrConfig and the ISA's major
  // version.
  auto values = tileConfigFields(config.GbAddrConfig, isaMajor);
  for (int i = 0; i < 3; ++i) fields[i] = values[i];
}

/// Whether host-accessible device-local memory can be allocated (a large
/// BAR); a failed probe is an answer, not an error.
bool probeHostVisibleDeviceMemory(std::uint32_t node) {
  constexpr std::uint64_t probeSize = 4096;
  HsaMemFlags flags{};
  flags.Value = 0xC1; // non-paged, host access, no substitution
  void* memory = nullptr;
  // A failed allocation means no host-visible device memory, not a construction failure.
  if (hsaKmtAllocMemory(node, probeSize, flags, &memory) != HSAKMT_STATUS_SUCCESS) return false;
  // Freed at once with its allocation size, so the probe leaves nothing allocated.
  hsaKmtFreeMemory(memory, probeSize);
  return true;
}

} // namespace

Device::Device(hsa_agent_t agent) : agent(agent) {
  // Compared by each thread with its own id only: it hands nothing over.
  QUORVANE_ATOMIC_OBJECT(setUpThread);
  // The context behind it is handed over by its active flag (isActive).
  QUORVANE_ATOMIC_OBJECT(internalContext);
  // Read first: every HSAKMT call below needs this node id.
  checkHsa(hsa_agent_get_info(agent, static_cast<hsa_agent_info_t>(HSA_AMD_AGENT_INFO_DRIVER_NODE_ID), &kmtNode),
           cudaErrorInitializationError, "Could not get HSA agent information");
  // The ISA is resolved early because the tile configuration and both environment switches depend
  // on it.
  isa = &isaOfNode(readNodeProperties(kmtNode));

  agentName = readAgentString(agent, HSA_AGENT_INFO_NAME);
  vendorName = "AMD";

  HsaNodeProperties node = readNodeProperties(kmtNode);
  // Measured once from the node properties, then copied field by field; the product name is moved,
  // not copied.
  NodeMeasures measures = measureNode(node);
  productName = std::move(measures.productName);
  maxClockMhz = measures.maxClockMhz;
  computeUnitCount = measures.computeUnitCount;
  pciLocation = measures.pciLocation;
  pciDomain = measures.pciDomain;
  simdsPerComputeUnit = measures.simdsPerComputeUnit;
  maxWavesPerComputeUnit = measures.maxWavesPerComputeUnit;
  wavefrontSize = measures.wavefrontSize;
  uniqueId = measures.uniqueId;
  vendorId = measures.vendorId;
  deviceId = measures.deviceId;

  readTileConfig(kmtNode, isa->major, tileConfig);

  // The runtime rings its queues through 64-bit doorbells only.
  if (node.Capability.ui32.DoorbellType != 2)
    throw ApiError(cudaErrorInitializationError, "%s", "Unsupported doorbell type");

  std::vector<HsaMemoryProperties> banks(node.NumMemoryBanks);
  checkHsaKmt(hsaKmtGetNodeMemoryProperties(kmtNode, node.NumMemoryBanks, banks.data()), cudaErrorInitializationError,
              "Could not get HSA KMT node memory properties");
  // Takes the first frame-buffer bank of nonzero size and ignores the rest; a public bank of size
  // 0 followed by a private bank of 16 GiB yields the private bank's size, width and clock.
  for (const HsaMemoryProperties& bank : banks) {
    bool frameBuffer = bank.HeapType == HSA_HEAPTYPE_FRAME_BUFFER_PUBLIC ||
                       bank.HeapType == HSA_HEAPTYPE_FRAME_BUFFER_PRIVATE;
    if (!frameBuffer || bank.SizeInBytes == 0) continue;
    globalMemorySize = bank.SizeInBytes;
    memoryBusWidth = bank.Width;
    memoryClockMhz = bank.MemoryClockMax;
    break;
  }
  hostVisibleDeviceMemory = probeHostVisibleDeviceMemory(kmtNode);
  // Thrown after the probe, which has already released its memory.
  if (globalMemorySize == 0) throw ApiError(cudaErrorInitializationError, "%s", "Could not find device global memory");

  groupSegmentSize = measures.groupSegmentSize;

  hsa_isa_t candidate = findCandidateIsa(agent, isaName);
  const char* isaInfoFailure = "Could not get HSA ISA information";
  // The four launch limits come from the candidate ISA; any one failing aborts construction with
  // the same message.
  checkHsa(hsa_isa_get_info_alt(candidate, HSA_ISA_INFO_WORKGROUP_MAX_DIM, workgroupMaxDim),
           cudaErrorInitializationError, isaInfoFailure);
  checkHsa(hsa_isa_get_info_alt(candidate, HSA_ISA_INFO_WORKGROUP_MAX_SIZE, &workgroupMaxSize),
           cudaErrorInitializationError, isaInfoFailure);
  checkHsa(hsa_isa_get_info_alt(candidate, HSA_ISA_INFO_GRID_MAX_DIM, gridMaxDim), cudaErrorInitializationError,
           isaInfoFailure);
  checkHsa(hsa_isa_get_info_alt(candidate, HSA_ISA_INFO_GRID_MAX_SIZE, &gridMaxSize), cudaErrorInitializationError,
           isaInfoFailure);

  // Each PCI attribute is truncated to its field width: 8 bits for the revision, 16 for the
  // subsystem ids.
  revision = static_cast<std::uint8_t>(readPciAttribute("revision", pciLocation, pciDomain));
  subsystemDeviceId =
      static_cast<std::uint16_t>(readPciAttribute("subsystem_device", pciLocation, pciDomain));
  subsystemVendorId =
      static_cast<std::uint16_t>(readPciAttribute("subsystem_vendor", pciLocation, pciDomain));

  // An environment setting overrides the ISA's default; when unset, the default computed from the
  // ISA applies.
  forceSystemScope = getEnvBool("VELDO_AMD_FORCE_SYSTEM_SCOPE", forceSystemScopeByDefault(*isa));
  sdmaMostlyDisabled =
      getEnvBool("VELDO_AMD_SDMA_QUEUE_MOSTLY_DISABLE", sdmaMostlyDisabledByDefault(*isa));
}

// What the lazy set-up builds (queues, allocators, trap buffer, contexts) is
// released by its own members once it exists; the library file closes with
// `libraryHandle`. The primary and internal contexts are never destroyed.
Device::~Device() = default;

std::string Device::getName() const {
  return productName + " - " + agentName + " (" + vendorName + ") <" + isaName + ">";
}

void Device::number(std::uint32_t position) {
  ordinal = position;
  // The seams take the device by reference once the ordinal is final, so they see this position.
  memory = std::make_unique<DeviceMemorySeam>(*this);
  code = std::make_unique<DeviceCodeSeam>(*this);
  copies = std::make_unique<DeviceCopySeam>(*this);
}

DeviceAllocators& Device::setUpAllocators() {
  // Checked first without the lock so that the common, already-built case takes no mutex.
  if (DeviceAllocators* set = memory->allocatorsIfSetUp()) return *set;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Checked again under the device mutex: two racing callers build only once.
  if (DeviceAllocators* set = memory->allocatorsIfSetUp()) return *set;
  allocators = std::make_unique<DeviceAllocators>(*memory);
  // Published only after the allocators are fully constructed, so allocatorsIfSetUp() never
  // returns a half-built set.
  memory->publishAllocators(allocators.get());
  return *allocators;
}

} // namespace quorvane
