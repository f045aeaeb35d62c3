/*
 * Turns the HSA agent list and the HSAKMT topology into what context initialization needs.
 * discoverAgents sorts agents into GPUs and the first CPU, and builds a Device only where a device
 * library file exists. listUnsupportedGpus explains an empty result, findCpuKmtNode picks the host
 * node, and readDeviceLinks routes each device's IO links by ordinal.
 */
#include "context/device_discovery.h"

#include "foundation/api_error.h"
#include "context/device.h"
#include "context/device_library_file.h"
#include "context/hsa_agent_info.h"
#include "context/io_links.h"
#include "foundation/platform_status.h"

namespace quorvane {
namespace {

// Iteration callback: data must point at a vector of agents, and returning success keeps
// hsa_iterate_agents going over every agent.
hsa_status_t collectAgent(hsa_agent_t agent, void* data) {
  static_cast<std::vector<hsa_agent_t>*>(data)->push_back(agent);
  return HSA_STATUS_SUCCESS;
}

hsa_device_type_t deviceType(hsa_agent_t agent) {
  std::uint32_t type = 0;
  checkHsa(hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type), cudaErrorInitializationError,
           "Could not get agent information");
  return static_cast<hsa_device_type_t>(type);
}

} // namespace

DiscoveredAgents discoverAgents(std::vector<std::unique_ptr<Device>>& devices) {
  std::vector<hsa_agent_t> agents;
  checkHsa(hsa_iterate_agents(collectAgent, &agents), cudaErrorInitializationError, "Could not iterate HSA agents");
  DiscoveredAgents found;
  // Classification runs after iteration, outside the callback, so a failed info query throws from
  // here rather than through hsa_iterate_agents.
  for (hsa_agent_t agent : agents) {
    hsa_device_type_t type = deviceType(agent);
    if (type == HSA_DEVICE_TYPE_GPU) {
      found.gpuAgents.push_back(agent);
      if (!isDeviceLibraryMissing(agent)) devices.push_back(std::make_unique<Device>(agent));
    } else if (type == HSA_DEVICE_TYPE_CPU && !found.hostAgent) {
      found.hostAgent = agent;
    }
  }
  return found;
}

std::string listUnsupportedGpus(std::span<const hsa_agent_t> gpuAgents) {
  std::string message = "No supported GPUs found. The following unsupported GPUs were found:\n\n";
  for (hsa_agent_t agent : gpuAgents) {
    message += readAgentString(agent, static_cast<hsa_agent_info_t>(HSA_AMD_AGENT_INFO_PRODUCT_NAME));
    message += ": ";
    // A GPU whose library file is present gets only its product name and an empty reason after the
    // colon.
    if (isDeviceLibraryMissing(agent))
      message += "Unsupported architecture: " + readAgentString(agent, HSA_AGENT_INFO_NAME);
    message += "\n";
  }
  return message;
}

std::uint32_t findCpuKmtNode(const HsaSystemProperties& system) {
  // With NumNodes 0 the loop is skipped and the throw follows at once.
  for (std::uint32_t node = 0; node < system.NumNodes; ++node)
    if (readNodeProperties(node).NumCPUCores != 0) return node;
  throw ApiError(cudaErrorInitializationError, "%s", "Could not find HSAKMT CPU node.");
}

std::vector<std::vector<HsaIoLinkProperties>>
readDeviceLinks(std::span<const std::unique_ptr<Device>> devices,
                std::span<const std::int32_t> nodeOrdinals) {
  std::vector<std::vector<HsaIoLinkProperties>> linksByOrdinal(devices.size());
  for (const std::unique_ptr<Device>& device : devices) {
    HsaNodeProperties node = readNodeProperties(device->kmtNode);
    // A node with no IO links skips the HSAKMT query but is still passed to routeIoLinks with an
    // empty list.
    std::vector<HsaIoLinkProperties> records(node.NumIOLinks);
    if (!records.empty())
      checkHsaKmt(hsaKmtGetNodeIoLinkProperties(device->kmtNode, node.NumIOLinks, records.data()),
                  cudaErrorInitializationError, "Could not get HSA KMT node IO link properties");
    routeIoLinks(device->kmtNode, records, nodeOrdinals, linksByOrdinal);
  }
  return linksByOrdinal;
}

} // namespace quorvane
