// Finding the GPUs and the CPU among the HSA agents and in the HSAKMT
// topology, for the library context's initialization.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <quorvane/export.h>

#include "hsa/agent.h"
#include "hsakmt/topology.h"

namespace quorvane {

class Device;

struct DiscoveredAgents {
  /// Every GPU agent, usable or not, in enumeration order.
  std::vector<hsa_agent_t> gpuAgents;
  /// The first CPU agent.
  std::optional<hsa_agent_t> hostAgent;
};

/// Walks the HSA agents and appends one device per GPU agent whose device
/// library file exists to `devices`, in enumeration order; those built before
/// a failure stay there.
DiscoveredAgents discoverAgents(std::vector<std::unique_ptr<Device>>& devices);

/// The no-device message naming every GPU agent and why it is not used.
QUORVANE_EXPORT std::string listUnsupportedGpus(std::span<const hsa_agent_t> gpuAgents);

/// The first HSAKMT node with CPU cores; code 3 "Could not find HSAKMT CPU
/// node." when there is none.
std::uint32_t findCpuKmtNode(const HsaSystemProperties& system);

/// For each device by ordinal, the IO links that lead to it from another
/// device, in the order in which devices and records were read.
std::vector<std::vector<HsaIoLinkProperties>>
readDeviceLinks(std::span<const std::unique_ptr<Device>> devices,
                std::span<const std::int32_t> nodeOrdinals);

} // namespace quorvane
