// The simulated machine as described by QVSIM_TOPOLOGY (see sim/README.md).
#pragma once

#include <qvsim/control.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvsim {

/// A GPU-to-GPU link; the platform reports it in both directions.
struct LinkDescription {
  uint32_t nodeA = 0;
  uint32_t nodeB = 0;
  uint32_t type = 2;  // HSAKMT IO-link type: 2 PCIe, 11 XGMI
  uint32_t weight = 0;
  bool noPeerDma = false;
};

struct TopologyDescription {
  uint32_t cpuCores = 0;  // 0: node 0 is no HSAKMT CPU node
  bool cpuAgent = true;   // false: the HSA runtime makes no agent of node 0
  std::vector<QvsimGpu> gpus;  // gpus[i].node == i + 1
  std::vector<LinkDescription> links;
};

class TopologyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Parses a description text; throws TopologyError naming the bad statement.
TopologyDescription parseTopology(std::string_view text);

/// The text a setting stands for: the content of the file it names when it
/// starts with '/' or '.', else the setting itself; null or empty gives the
/// default machine (one gfx90a). Throws TopologyError when the file cannot
/// be read.
std::string topologyText(const char* setting);

/// parseTopology(topologyText(getenv("QVSIM_TOPOLOGY"))).
TopologyDescription topologyFromEnvironment();

}  // namespace qvsim
