// The simulated machine's topology as the platform reports it: the parsed
// description plus the HSAKMT records derived from it.
#pragma once

#include "hsakmt/topology.h"
#include "topology_description.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvsim {

/// Process-wide topology, read from QVSIM_TOPOLOGY on first use.
class Topology {
 public:
  static Topology& get();

  /// False when the description could not be parsed; error() says why.
  bool valid();
  std::string error();
  void replace(TopologyDescription description);
  void setError(std::string text);

  uint32_t nodeCount();
  bool isGpuNode(uint32_t node);
  /// Null when the node is no GPU.
  const QvsimGpu* gpu(uint32_t node);
  const QvsimGpu* gpuAt(unsigned index);
  unsigned gpuCount();
  uint32_t cpuCores();
  bool cpuAgent();
  /// Node ids of all GPUs.
  std::vector<uint32_t> gpuNodes();

  HsaNodeProperties nodeProperties(uint32_t node);
  std::vector<HsaMemoryProperties> memoryBanks(uint32_t node);
  /// Links leaving the node: to the CPU (GPUs) or to every GPU (the CPU),
  /// then the described GPU links.
  std::vector<HsaIoLinkProperties> ioLinks(uint32_t node);
  /// The node's performance counters as the description gives them;
  /// nothing when it gives none for the node.
  std::optional<NodeCounterDescription> counterDescription(uint32_t node);

 private:
  Topology();
  void load();
  uint64_t hiveId(uint32_t node);

  std::mutex mutex;
  bool loaded = false;
  std::string parseError;
  TopologyDescription description;
};

}  // namespace qvsim
