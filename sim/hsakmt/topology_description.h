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

/// One performance counter as HSAKMT describes it (HsaCounter's fields).
struct CounterDescription {
  uint32_t type = 0;  // HSAKMT profile type
  uint64_t id = 0;
  uint32_t sizeInBits = 64;
  uint64_t mask = ~0ull;
  uint32_t flags = 1;  // bit 0 global, 1 resettable, 2 read-only, 3 stream
  uint32_t blockIndex = 0;
};

/// A counter block: its UUID as the 16 bytes HSAKMT stores, and its counters.
struct CounterBlockDescription {
  uint8_t uuid[16] = {};
  uint32_t concurrent = 4;
  std::vector<CounterDescription> counters;
};

/// The performance-counter description of one GPU node, when the
/// description gives one (`counters`, `block`, `counter` statements); other
/// GPU nodes get the default SQ and TCC blocks.
struct NodeCounterDescription {
  uint32_t node = 0;
  bool present = true;  // false: HSAKMT returns no description for the node
  uint32_t concurrent = 2;
  std::vector<CounterBlockDescription> blocks;
};

struct TopologyDescription {
  uint32_t cpuCores = 0;  // 0: node 0 is no HSAKMT CPU node
  bool cpuAgent = true;   // false: the HSA runtime makes no agent of node 0
  uint64_t systemMemory = 0;  // bytes of node 0's memory bank; 0: the host's
  std::vector<QvsimGpu> gpus;  // gpus[i].node == i + 1
  std::vector<LinkDescription> links;
  std::vector<NodeCounterDescription> counters;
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
