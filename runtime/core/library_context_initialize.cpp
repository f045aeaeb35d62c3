// The library context's one-time start, run by get(true) on the first call
// that needs devices.
#include <quorvane/library_context.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "core/api_error.h"
#include "core/device.h"
#include "core/device_discovery.h"
#include "core/device_order.h"
#include "core/os_error.h"
#include "core/platform_status.h"
#include "hsa/agent.h"
#include "hsakmt/debug.h"
#include "hsakmt/memory.h"
#include "hsakmt/topology.h"

namespace quorvane {
namespace {

constexpr cudaError initError = cudaErrorInitializationError;

/// The address map gives every device its own windows; there are 48.
constexpr std::size_t maxDevices = 48;

/// The kernel driver's device files must be usable before anything of HSA is.
void checkPathAccess(const char* path, int mode) {
  if (::eaccess(path, mode) != 0) {
    std::string text = std::string("Error accessing ") + path;
    throwErrno(initError, text.c_str());
  }
}

void checkDeviceFiles() {
  checkPathAccess("/dev/kfd", R_OK | W_OK);
  checkPathAccess("/dev/dri", X_OK);
}

void startHsa(LibraryContext& context) {
  if (hsa_init() != HSA_STATUS_SUCCESS)
    throw ApiError(initError, "%s", "Could not initialize HSA library");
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

void enableXnack(const LibraryContext& context) {
  if (!context.xnack) return;
  checkHsaKmt(hsaKmtSetXNACKMode(1), initError,
              "Could not enable XNACK as requested with the VELDO_AMD_XNACK environment variable. "
              "Possible reasons include:\n"
              " - The system contains a GPU that does not support XNACK.\n"
              " - The Linux kernel is too old.\n"
              " - The AMDGPU DKMS Linux kernel module is too old.\n"
              " - SVM or HMM are not supported.\n");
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
  if (const char* logFile = std::getenv("CUDA_LOG_FILE")) context.errorLog.setOutput(logFile);
}

/// Turns the usable GPU agents into devices, ordered and numbered.
void findDevices(LibraryContext& context) {
  context.devices.clear();
  DiscoveredAgents found = discoverAgents(context.devices);
  if (context.devices.empty()) {
    if (found.gpuAgents.empty()) throw ApiError(cudaErrorNoDevice, "%s", "No GPUs found");
    throw ApiError(cudaErrorNoDevice, "%s", listUnsupportedGpus(found.gpuAgents).c_str());
  }
  if (!found.hostAgent) throw ApiError(initError, "%s", "Could not find any host agent");
  context.hostAgent = found.hostAgent->handle;
  sortDevices(context.devices);
  if (context.devices.size() > maxDevices) throw ApiError(initError, "%s", "Too many GPUs found.");
  for (std::size_t ordinal = 0; ordinal < context.devices.size(); ++ordinal)
    context.devices[ordinal]->ordinal = static_cast<std::uint32_t>(ordinal);
}

void readHostTopology(LibraryContext& context) {
  checkHsa(hsa_agent_get_info(hsa_agent_t{context.hostAgent},
                              static_cast<hsa_agent_info_t>(HSA_AMD_AGENT_INFO_TIMESTAMP_FREQUENCY),
                              &context.hostTimestampFrequency),
           initError, "Could not get HSA host agent information");
  HsaSystemProperties system{};
  checkHsaKmt(hsaKmtAcquireSystemProperties(&system), initError,
              "Could not get HSAKMT system properties");
  context.cpuKmtNode = findCpuKmtNode(system);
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
  enableXnack(*this);
  enableDebugTrap();
  readInitializationSettings(*this);
  // The allocation registry is created here once memory management provides
  // it; nothing before the devices needs it.
  findDevices(*this);
  readHostTopology(*this);
  // Not started yet, until the execution engine and fault reporting provide
  // them: the scheduler thread, the VELDO_COMPUTE_HOST_COUNT host queues with
  // their job threads, the HSA system-event handler and, with VELDO_PROFILE,
  // the profile writer. They belong here, before the device libraries load.
  bindDevices(*this);
  // Not done yet, until the code-object registries provide it: moving the
  // device libraries' code objects into the runtime registry and replaying
  // the application's queued code objects into its child registry.
}

} // namespace quorvane
