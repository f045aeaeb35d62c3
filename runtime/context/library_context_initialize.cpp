// The library context's one-time start, run by get(true) on the first call
// that needs devices.
#include <quorvane/library_context.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "code/code_object_registry.h"
#include "foundation/api_error.h"
#include "context/device.h"
#include "context/device_copy_seam.h"
#include "context/device_discovery.h"
#include "context/device_order.h"
#include "context/device_seams.h"
#include "foundation/os_error.h"
#include "foundation/platform_status.h"
#include "context/registry_contexts.h"
#include "context/runtime_code_environment.h"
#include "diag/profiler.h"
#include "diag/system_events.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/event_times.h"
#include "engine/host_queue.h"
#include "engine/scheduler.h"
#include "hsa/agent.h"
#include "hsakmt/debug.h"
#include "hsakmt/topology.h"
#include "memory/allocation_registry.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

/// The address map gives every device its own windows; there are 48.
constexpr std::size_t maxMappedDevices = 48;

/// The kernel driver's device files must be usable before anything of HSA is.
void checkPathAccess(const char* path, int mode) {
  if (::eaccess(path, mode) != 0) {
    std::string text = std::string("Error accessing ") + path;
    throwErrno(cudaErrorInitializationError, text.c_str());
  }
}

void checkDeviceFiles() {
  checkPathAccess("/dev/kfd", R_OK | W_OK);
  checkPathAccess("/dev/dri", X_OK);
}

void startHsa(LibraryContext& context) {
  if (hsa_init() != HSA_STATUS_SUCCESS)
    throw ApiError(cudaErrorInitializationError, "%s", "Could not initialize HSA library");
  // The handle's deleter runs the shutdown functions, last first; the
  // context keeps the only reference and never lets it go.
  context.keepAlive = std::shared_ptr<void>(nullptr, [&context](void*) {
    for (auto function = context.shutdownFunctions.rbegin();
         function != context.shutdownFunctions.rend(); ++function)
      (*function)();
  });
  context.shutdownFunctions.emplace_back([] {
    hsaKmtDbgDisable();
    hsa_shut_down();
  });
}

/// Without the debug trap the GPU's crash reports are less reliable, but
/// everything else works.
void enableDebugTrap() {
  void* runtimeInfo = nullptr;
  HSAuint32 size = 0;
  if (hsaKmtDbgEnable(&runtimeInfo, &size) != HSAKMT_STATUS_SUCCESS) {
    std::fputs("Warning: Could not enable debug trap: GPU crashes might behave weirdly.\n", stderr);
    return;
  }
  std::free(runtimeInfo);
}

/// The switches that take effect at initialization rather than at load.
void readInitializationSettings(LibraryContext& context) {
  if (const char* priority = std::getenv("CUDA_GRAPHS_USE_NODE_PRIORITY"))
    context.graphNodePriority = priority[0] == '1';
}

/// Turns the usable GPU agents into devices, ordered and numbered.
void findDevices(LibraryContext& context) {
  context.devices.clear();
  DiscoveredAgents found = discoverAgents(context.devices);
  if (context.devices.empty()) {
    if (found.gpuAgents.empty()) throw ApiError(cudaErrorNoDevice, "%s", "No GPUs found");
    throw ApiError(cudaErrorNoDevice, "%s", listUnsupportedGpus(found.gpuAgents).c_str());
  }
  if (!found.hostAgent) throw ApiError(cudaErrorInitializationError, "%s", "Could not find any host agent");
  context.hostAgent = found.hostAgent->handle;
  sortDevices(context.devices);
  if (context.devices.size() > maxMappedDevices)
    throw ApiError(cudaErrorInitializationError, "%s", "Too many GPUs found.");
  for (std::size_t ordinal = 0; ordinal < context.devices.size(); ++ordinal)
    context.devices[ordinal]->number(static_cast<std::uint32_t>(ordinal));
  context.codeObjectEnvironment->setDevices(context.devices);
}

void readHostTopology(LibraryContext& context) {
  checkHsa(hsa_agent_get_info(hsa_agent_t{context.hostAgent},
                              static_cast<hsa_agent_info_t>(HSA_AMD_AGENT_INFO_TIMESTAMP_FREQUENCY),
                              &context.hostTimestampFrequency),
           cudaErrorInitializationError, "Could not get HSA host agent information");
  HsaSystemProperties system{};
  checkHsaKmt(hsaKmtAcquireSystemProperties(&system), cudaErrorInitializationError,
              "Could not get HSAKMT system properties");
  context.cpuKmtNode = findCpuKmtNode(system);
}

/// Memory management places host memory on the CPU node and device memory
/// by ordinal; the pointer query answers from this from now on.
void publishDeviceMemory(const LibraryContext& context) {
  MemoryTopology topology;
  topology.cpuKmtNode = context.cpuKmtNode;
  for (const auto& device : context.devices) topology.devices.push_back(device->memory.get());
  publishMemoryTopology(std::move(topology));
  std::vector<CopyDevice*> copyDevices;
  for (const auto& device : context.devices) copyDevices.push_back(device->copies.get());
  publishCopyDevices(std::move(copyDevices));
}

/// The scheduler thread and the host queues' job threads. A device's queues
/// are published by its set-up; before that it has none.
void startEngine(LibraryContext& context) {
  Graph::setTimestampFrequency(context.hostTimestampFrequency);
  Graph::SchedulerConfig config;
  config.settings = Graph::SchedulerSettings::fromEnvironment();
  unsigned hostQueueCount = Graph::getHostQueueCount();
  if (context.scheduler) context.scheduler->shutdown();
  // As many again for the host functions streams post past the scheduler.
  context.hostQueues = Graph::createHostQueues(2 * hostQueueCount);
  for (std::size_t i = 0; i < context.hostQueues.size(); ++i)
    (i < hostQueueCount ? config.hostQueues : config.postingQueues).push_back(context.hostQueues[i].get());
  config.deviceQueues = [](Device* device) {
    if (!device || !device->queuesPublished.load(std::memory_order_acquire)) return Graph::DeviceQueues{};
    return Graph::DeviceQueues{device->computeQueueList, device->dmaQueueList};
  };
  config.replaceStoppedDmaQueue = [](Graph::DmaQueue& stopped) -> Graph::DmaQueue* {
    Device* device = stopped.getDevice();
    return device ? device->replaceStoppedDmaQueue(stopped) : nullptr;
  };
  context.scheduler = std::make_unique<Graph::Scheduler>(std::move(config));
}

/// Gives every device its library and its peers.
void bindDevices(LibraryContext& context) {
  context.deviceKmtNodes.clear();
  std::uint32_t largestNode = 0;
  for (const auto& device : context.devices) {
    context.deviceKmtNodes.push_back(device->kmtNode);
    largestNode = std::max(largestNode, device->kmtNode);
  }
  std::vector<std::int32_t> nodeOrdinals(largestNode + 1, -1);
  std::vector<Device*> nodeDevices(largestNode + 1, nullptr);
  for (const auto& device : context.devices) {
    nodeOrdinals[device->kmtNode] = static_cast<std::int32_t>(device->ordinal);
    nodeDevices[device->kmtNode] = device.get();
  }
  std::vector<std::vector<HsaIoLinkProperties>> links =
      readDeviceLinks(context.devices, nodeOrdinals);
  for (const auto& device : context.devices)
    device->loadDeviceLibrary(nodeDevices, links[device->ordinal]);
}

} // namespace

void LibraryContext::initialize() {
  checkDeviceFiles();
  startHsa(*this);
  enableXnack();
  enableDebugTrap();
  readInitializationSettings(*this);
  allocationRegistry = std::make_unique<AllocationRegistry>();
  installRegistryContexts();
  findDevices(*this);
  readHostTopology(*this);
  publishDeviceMemory(*this);
  startEngine(*this);
  // GPU faults reported by HSA from here on name their device.
  registerSystemEventHandler();
  // Before the device libraries load, so that their calls are recorded too.
  startProfiling(*this);
  bindDevices(*this);
  handOverCodeObjects();
}

} // namespace quorvane
