// HSAKMT records derived from the topology description.
#include "topology.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvsim {
namespace {

/// AMDGPU family ids by GFX major version.
uint32_t familyId(uint32_t gfxMajor) {
  // Any other major version yields 0, so FamilyID is 0 for a GPU outside gfx9 to gfx12.
  switch (gfxMajor) {
    case 9: return 141;
    case 10: return 143;
    case 11: return 145;
    case 12: return 152;
    default: return 0;
  }
}

// Type 11 is the value parseLink gives an xgmi link: it gets version 1 with the shorter latencies
// and higher bandwidths. Every other type, including type 2 for pcie links and the CPU links, gets
// version 3 and the slower figures.
HsaIoLinkProperties makeLink(uint32_t from, uint32_t to, uint32_t type, uint32_t weight) {
  HsaIoLinkProperties link{};
  link.IoLinkType = type;
  link.VersionMajor = type == 11 ? 1 : 3;
  link.NodeFrom = from;
  link.NodeTo = to;
  link.Weight = weight;
  link.MinimumLatency = type == 11 ? 500 : 1500;
  link.MaximumLatency = type == 11 ? 1000 : 3000;
  link.MinimumBandwidth = type == 11 ? 50000 : 16000;
  link.MaximumBandwidth = type == 11 ? 100000 : 32000;
  link.RecTransferSize = 0;
  link.RecSdmaEngIdMask = 1;
  return link;
}

}  // namespace

Topology& Topology::get() {
  static Topology* instance = new Topology;  // outlives every thread that may call in
  return *instance;
}

Topology::Topology() = default;

// The caller must hold the mutex. loaded is set before parsing, so a failed parse is reported once
// and never retried. On failure the description becomes a machine with no GPUs and one CPU core,
// so every query still answers (nodeCount() is then 1) while valid() reports false.
void Topology::load() {
  if (loaded) return;
  loaded = true;
  try {
    description = topologyFromEnvironment();
  } catch (const std::exception& error) {
    parseError = std::string("QVSIM_TOPOLOGY: ") + error.what();
    std::fprintf(stderr, "qvsim: %s\n", parseError.c_str());
    description = TopologyDescription{};
    description.cpuCores = 1;
  }
}

bool Topology::valid() {
  std::lock_guard lock(mutex);
  load();
  return parseError.empty();
}

std::string Topology::error() {
  std::lock_guard lock(mutex);
  load();
  return parseError;
}

// Marks the topology loaded so that a later query never overwrites the replacement with
// QVSIM_TOPOLOGY's description, and clears any earlier parse error.
void Topology::replace(TopologyDescription replacement) {
  std::lock_guard lock(mutex);
  loaded = true;
  parseError.clear();
  description = std::move(replacement);
}

// Keeps the current description and only makes valid() false; like replace(), it stops the
// environment from being read afterwards.
void Topology::setError(std::string text) {
  std::lock_guard lock(mutex);
  loaded = true;
  parseError = std::move(text);
}

uint32_t Topology::nodeCount() {
  std::lock_guard lock(mutex);
  load();
  // Node 0 is the CPU and GPUs take nodes 1 to N, so one GPU gives 2.
  return static_cast<uint32_t>(description.gpus.size() + 1);
}

// Takes no lock itself, because gpu() locks the mutex and the mutex is not recursive.
bool Topology::isGpuNode(uint32_t node) { return gpu(node) != nullptr; }

const QvsimGpu* Topology::gpu(uint32_t node) {
  std::lock_guard lock(mutex);
  load();
  // The pointer refers into description.gpus, so it stays valid only until replace() moves a new
  // description in.
  if (node == 0 || node > description.gpus.size()) return nullptr;
  return &description.gpus[node - 1];
}

// Index 0 is node 1, the first GPU.
const QvsimGpu* Topology::gpuAt(unsigned index) { return gpu(index + 1); }

unsigned Topology::gpuCount() { return nodeCount() - 1; }

uint32_t Topology::cpuCores() {
  std::lock_guard lock(mutex);
  load();
  return description.cpuCores;
}

bool Topology::cpuAgent() {
  std::lock_guard lock(mutex);
  load();
  return description.cpuAgent;
}

std::vector<uint32_t> Topology::gpuNodes() {
  std::vector<uint32_t> nodes;
  // nodeCount() takes the lock on each test; with two GPUs the result is {1, 2}.
  for (uint32_t node = 1; node < nodeCount(); ++node) nodes.push_back(node);
  return nodes;
}

// The caller holds the mutex and has loaded the description. Runs a union-find over node ids: each
// XGMI link (type 11) joins the roots of its two ends, and the larger root points to the smaller,
// so a hive's root is its lowest node. With XGMI links 1-2 and 2-3, node 3's root is 1. A node
// with no XGMI link of its own gets 0, even if PCIe links name it.
uint64_t Topology::hiveId(uint32_t node) {
  // GPUs joined by XGMI links form one hive, named by its lowest node.
  std::vector<uint32_t> group(description.gpus.size() + 1);
  for (uint32_t i = 0; i < group.size(); ++i) group[i] = i;
  auto find = [&](uint32_t n) {
    while (group[n] != n) n = group[n];
    return n;
  };
  bool linked = false;
  for (const LinkDescription& link : description.links) {
    if (link.type != 11) continue;
    uint32_t a = find(link.nodeA), b = find(link.nodeB);
    if (a != b) group[std::max(a, b)] = std::min(a, b);
    linked |= link.nodeA == node || link.nodeB == node;
  }
  return linked ? 0x4849'5645'0000'0000ull + find(node) : 0;
}

HsaNodeProperties Topology::nodeProperties(uint32_t node) {
  std::lock_guard lock(mutex);
  load();
  HsaNodeProperties properties{};
  // Node 0 is the CPU: it has one memory bank and one IO link per GPU, which matches ioLinks(0).
  if (node == 0) {
    properties.NumCPUCores = description.cpuCores;
    properties.NumMemoryBanks = 1;
    properties.NumIOLinks = static_cast<uint32_t>(description.gpus.size());
    properties.MaxEngineClockMhzCCompute = 3000;
    const char* name = "Simulated CPU";
    // Each ASCII character becomes one UTF-16 unit; the value-initialised record keeps the rest
    // zero, which ends the name.
    for (size_t i = 0; name[i]; ++i) properties.MarketingName[i] = static_cast<HSAuint16>(name[i]);
    return properties;
  }
  // at() throws std::out_of_range for a node past the last GPU; the lock guard still releases the
  // mutex.
  const QvsimGpu& gpu = description.gpus.at(node - 1);
  properties.NumFComputeCores = gpu.computeUnits * gpu.simdsPerCu;
  properties.NumMemoryBanks = 1;
  // Starts at 1 for the link to the CPU and adds one for each described link with this node at
  // either end, the same count ioLinks() returns.
  properties.NumIOLinks = 1;
  for (const LinkDescription& link : description.links)
    if (link.nodeA == node || link.nodeB == node) ++properties.NumIOLinks;
  // Each GPU's ids start 0x1000 apart: node 1 at 0x80000000, node 2 at 0x80001000.
  properties.FComputeIdLo = 0x80000000u + (node - 1) * 0x1000;
  properties.Capability.ui32.WatchPointsSupported = 1;
  properties.Capability.ui32.WatchPointsTotalBits = 2;
  properties.Capability.ui32.DoorbellType = 2;
  properties.Capability.ui32.DebugTrapSupported = 1;
  properties.Capability.ui32.WaveLaunchTrapOverrideSupported = 1;
  properties.Capability.ui32.WaveLaunchModeSupported = 1;
  properties.Capability.ui32.PreciseMemoryOperationsSupported = 1;
  properties.Capability.ui32.SVMAPISupported = 1;
  properties.Capability.ui32.CoherentHostAccess = 1;
  properties.Capability.ui32.DebugSupportedFirmware = 1;
  properties.MaxWavesPerSIMD = gpu.maxWavesPerSimd;
  properties.LDSSizeInKB = gpu.ldsSizeKiB;
  properties.WaveFrontSize = gpu.waveSize;
  properties.NumShaderBanks = 4;
  properties.NumArrays = 1;
  // Compute units spread over four shader banks, rounding up: 30 CUs give 8 per array.
  properties.NumCUPerArray = (gpu.computeUnits + 3) / 4;
  properties.NumSIMDPerCU = gpu.simdsPerCu;
  properties.MaxSlotsScratchCU = 32;
  properties.EngineId.ui32.uCode = 0x100;
  properties.EngineId.ui32.Major = gpu.gfxMajor;
  properties.EngineId.ui32.Minor = gpu.gfxMinor;
  properties.EngineId.ui32.Stepping = gpu.gfxStepping;
  properties.uCodeEngineVersions.ui32.uCodeSDMA = 0x64;
  properties.VendorId = gpu.vendorId;
  properties.DeviceId = gpu.deviceId;
  // Bus, device and function are packed as a PCI address: bus 3, device 0, function 0 gives 0x300.
  properties.LocationId = gpu.pciBus << 8 | gpu.pciDevice << 3 | gpu.pciFunction;
  properties.LocalMemSize = gpu.memorySize;
  properties.MaxEngineClockMhzFCompute = gpu.maxClockMhz;
  properties.DrmRenderMinor = gpu.drmRenderMinor;
  std::copy(std::begin(gpu.marketingUnits), std::end(gpu.marketingUnits), properties.MarketingName);
  std::memcpy(properties.AMDName, gpu.agentName, std::min(sizeof properties.AMDName, sizeof gpu.agentName));
  properties.DebugProperties.ui64.WatchAddrMaskLoBit = 6;
  properties.DebugProperties.ui64.WatchAddrMaskHiBit = 48 & 0x3f;
  // hiveId() reads the description without locking and relies on the lock taken above.
  properties.HiveID = hiveId(node);
  properties.NumSdmaEngines = 2;
  // XGMI SDMA engines are reported only for GPUs that belong to a hive.
  properties.NumSdmaXgmiEngines = properties.HiveID ? 4 : 0;
  properties.NumSdmaQueuesPerEngine = 8;
  properties.NumCpQueues = 24;
  properties.NumGws = 64;
  properties.Integrated = gpu.integrated ? 1 : 0;
  properties.Domain = gpu.pciDomain;
  properties.UniqueID = gpu.uniqueId;
  // Four SIMDs per CU give 0x80000.
  properties.VGPRSizePerCU = gpu.simdsPerCu * 0x20000;
  properties.SGPRSizePerCU = 0x4000;
  properties.NumXcc = 1;
  // Node 1 gets 0x1111 and node 2 gets 0x1222, so each node's id differs.
  properties.KFDGpuID = 0x1000 + node * 0x111;
  properties.FamilyID = familyId(gpu.gfxMajor);
  return properties;
}

std::vector<HsaMemoryProperties> Topology::memoryBanks(uint32_t node) {
  std::lock_guard lock(mutex);
  load();
  HsaMemoryProperties bank{};
  if (node == 0) {
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    bank.HeapType = HSA_HEAPTYPE_SYSTEM;
    // The cpu statement's mem= wins. Otherwise the size is physical pages times page size from
    // sysconf, and 16 GiB when sysconf fails.
    bank.SizeInBytes = description.systemMemory            ? description.systemMemory
                       : pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize
                                                   : 16ull << 30;
    bank.Width = 64;
    bank.MemoryClockMax = 3200;
  } else {
    const QvsimGpu& gpu = description.gpus.at(node - 1);
    // The largebar= setting picks whether the frame buffer is reported as the public or the
    // private heap type.
    bank.HeapType = gpu.largeBar ? HSA_HEAPTYPE_FRAME_BUFFER_PUBLIC : HSA_HEAPTYPE_FRAME_BUFFER_PRIVATE;
    bank.SizeInBytes = gpu.memorySize;
    bank.Width = gpu.memoryBusWidth;
    bank.MemoryClockMax = gpu.memoryClockMhz;
  }
  return {bank};
}

std::optional<NodeCounterDescription> Topology::counterDescription(uint32_t node) {
  std::lock_guard lock(mutex);
  load();
  // Returns a copy of the first entry for the node; parsing keeps one entry per node.
  for (const NodeCounterDescription& counters : description.counters)
    if (counters.node == node) return counters;
  return std::nullopt;
}

std::vector<HsaIoLinkProperties> Topology::ioLinks(uint32_t node) {
  std::lock_guard lock(mutex);
  load();
  std::vector<HsaIoLinkProperties> links;
  if (node == 0) {
    // Adds one PCIe-type (2) link of weight 20 from the CPU to each GPU, in GPU order.
    for (const QvsimGpu& gpu : description.gpus) links.push_back(makeLink(0, gpu.node, 2, 20));
    return links;
  }
  // A GPU's first link always leads back to the CPU. One record follows for each described link,
  // in description order, pointing at the link's other end.
  links.push_back(makeLink(node, 0, 2, 20));
  for (const LinkDescription& link : description.links) {
    if (link.nodeA != node && link.nodeB != node) continue;
    HsaIoLinkProperties record = makeLink(node, link.nodeA == node ? link.nodeB : link.nodeA, link.type, link.weight);
    // Only described links carry Override, along with NoPeerToPeerDMA taken from nop2p.
    record.Flags.ui32.Override = 1;
    record.Flags.ui32.NoPeerToPeerDMA = link.noPeerDma ? 1 : 0;
    links.push_back(record);
  }
  return links;
}

}  // namespace qvsim
