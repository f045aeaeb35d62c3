// Driver connection and topology queries.
#include "entry.h"
#include "hsakmt/topology.h"
#include "topology.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Opens nest: each successful open adds one, and each close removes one.
std::atomic<int> openCount{0};
// This is set by hsaKmtAcquireSystemProperties and cleared by the release call or by the last
// close.
std::atomic<bool> systemAcquired{false};

/// The node queries read the snapshot taken by hsaKmtAcquireSystemProperties.
HSAKMT_STATUS checkNode(uint32_t node) {
  // Node queries made before acquiring the system properties fail with a plain ERROR.
  if (!systemAcquired.load()) return HSAKMT_STATUS_ERROR;
  if (node >= qvsim::Topology::get().nodeCount()) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  return HSAKMT_STATUS_SUCCESS;
}

uint64_t monotonicNanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // For example, 2 s plus 5 ns gives 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// This is true from the first successful open until the matching last close.
bool qvsim::kfdIsOpen() { return openCount.load() > 0; }

extern "C" HSAKMT_STATUS hsaKmtOpenKFD(void) {
  QVSIM_INJECTED_FAILURE();
  // When the topology is invalid the open fails and is not counted.
  if (!qvsim::Topology::get().valid()) return HSAKMT_STATUS_ERROR;
  ++openCount;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtCloseKFD(void) {
  QVSIM_INJECTED_FAILURE();
  int count = openCount.load();
  // The compare-exchange loop only decrements a nonzero count, so concurrent closes can never
  // drive it below zero. A failed exchange reloads count before the next try.
  do {
    if (count == 0) return HSAKMT_STATUS_KERNEL_IO_CHANNEL_NOT_OPENED;
  } while (!openCount.compare_exchange_weak(count, count - 1));
  // count holds the value from before the decrement, so 1 means this was the last close, which
  // also drops the acquired snapshot.
  if (count == 1) systemAcquired = false;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetVersion(HsaVersionInfo* versionInfo) {
  QVSIM_KMT_ENTRY();
  if (!versionInfo) return HSAKMT_STATUS_INVALID_PARAMETER;
  versionInfo->KernelInterfaceMajorVersion = 1;
  versionInfo->KernelInterfaceMinorVersion = 16;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtAcquireSystemProperties(HsaSystemProperties* systemProperties) {
  QVSIM_KMT_ENTRY();
  if (!systemProperties) return HSAKMT_STATUS_INVALID_PARAMETER;
  // Fields not set below are left zeroed.
  std::memset(systemProperties, 0, sizeof *systemProperties);
  systemProperties->NumNodes = qvsim::Topology::get().nodeCount();
  systemProperties->PlatformOem = 0x414d44;
  systemProperties->PlatformId = 0x51565349;
  systemProperties->PlatformRev = 1;
  systemAcquired = true;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtReleaseSystemProperties(void) {
  QVSIM_KMT_ENTRY();
  systemAcquired = false;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetNodeProperties(HSAuint32 nodeId, HsaNodeProperties* nodeProperties) {
  QVSIM_KMT_ENTRY();
  if (!nodeProperties) return HSAKMT_STATUS_INVALID_PARAMETER;
  if (HSAKMT_STATUS status = checkNode(nodeId)) return status;
  *nodeProperties = qvsim::Topology::get().nodeProperties(nodeId);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetNodeMemoryProperties(HSAuint32 nodeId, HSAuint32 numBanks,
                                                       HsaMemoryProperties* memoryProperties) {
  QVSIM_KMT_ENTRY();
  if (HSAKMT_STATUS status = checkNode(nodeId)) return status;
  // Asking for zero banks succeeds before the pointer is checked, so a null array is accepted in
  // that case.
  if (numBanks == 0) return HSAKMT_STATUS_SUCCESS;
  if (!memoryProperties) return HSAKMT_STATUS_INVALID_PARAMETER;
  std::vector<HsaMemoryProperties> banks = qvsim::Topology::get().memoryBanks(nodeId);
  // At most banks.size() entries are copied. Any extra entries in the caller's array are left
  // untouched.
  std::copy_n(banks.begin(), std::min<size_t>(numBanks, banks.size()), memoryProperties);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetNodeCacheProperties(HSAuint32 nodeId, HSAuint32, HSAuint32 numCaches,
                                                      HsaCacheProperties*) {
  QVSIM_KMT_ENTRY();
  if (HSAKMT_STATUS status = checkNode(nodeId)) return status;
  // The simulated nodes report no caches.
  if (numCaches > 0) return HSAKMT_STATUS_INVALID_PARAMETER;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetNodeIoLinkProperties(HSAuint32 nodeId, HSAuint32 numIoLinks,
                                                       HsaIoLinkProperties* ioLinkProperties) {
  QVSIM_KMT_ENTRY();
  if (HSAKMT_STATUS status = checkNode(nodeId)) return status;
  if (numIoLinks == 0) return HSAKMT_STATUS_SUCCESS;
  if (!ioLinkProperties) return HSAKMT_STATUS_INVALID_PARAMETER;
  std::vector<HsaIoLinkProperties> links = qvsim::Topology::get().ioLinks(nodeId);
  // Unlike memory banks, asking for more links than the node has is an error rather than being
  // truncated.
  if (numIoLinks > links.size()) return HSAKMT_STATUS_INVALID_PARAMETER;
  std::copy_n(links.begin(), numIoLinks, ioLinkProperties);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetClockCounters(HSAuint32 nodeId, HsaClockCounters* counters) {
  QVSIM_KMT_ENTRY();
  if (!counters) return HSAKMT_STATUS_INVALID_PARAMETER;
  // The node bound is checked directly instead of through checkNode, so clock counters work before
  // the system properties are acquired.
  if (nodeId >= qvsim::Topology::get().nodeCount()) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  // The GPU and system counters both come from the 100 MHz timestamp, while the CPU counter is in
  // raw monotonic nanoseconds.
  counters->GPUClockCounter = qvsimGpuTimestamp();
  counters->CPUClockCounter = monotonicNanoseconds(CLOCK_MONOTONIC_RAW);
  counters->SystemClockCounter = qvsimGpuTimestamp();
  counters->SystemClockFrequencyHz = qvsimGpuTimestampFrequency();
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetTileConfig(HSAuint32 nodeId, HsaGpuTileConfig* config) {
  QVSIM_KMT_ENTRY();
  if (!config) return HSAKMT_STATUS_INVALID_PARAMETER;
  const QvsimGpu* gpu = qvsim::Topology::get().gpu(nodeId);
  if (!gpu) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  // No tile or macro-tile configurations are reported; only the address configuration comes from
  // the GPU description.
  config->NumTileConfigs = 0;
  config->NumMacroTileConfigs = 0;
  config->GbAddrConfig = gpu->gbAddrConfig;
  config->NumBanks = 16;
  config->NumRanks = 1;
  return HSAKMT_STATUS_SUCCESS;
}

// --- test control: topology and clock -------------------------------------

namespace {
// Each thread keeps the message from its own last failed load.
thread_local std::string lastError;
}

extern "C" int qvsimLoadTopology(const char* description) {
  try {
    // A null description loads the topology from the environment. Parsing completes before
    // replace, so a parse error leaves the current topology as it was.
    qvsim::TopologyDescription parsed =
        description ? qvsim::parseTopology(qvsim::topologyText(description)) : qvsim::topologyFromEnvironment();
    qvsim::Topology::get().replace(std::move(parsed));
    return 0;
  } catch (const std::exception& error) {
    lastError = error.what();
    return -1;
  }
}

// The pointer stays valid until this thread's next failed load changes the string.
extern "C" const char* qvsimLastError(void) { return lastError.c_str(); }

extern "C" unsigned qvsimGpuCount(void) { return qvsim::Topology::get().gpuCount(); }

extern "C" const QvsimGpu* qvsimGpu(unsigned index) { return qvsim::Topology::get().gpuAt(index); }

extern "C" const QvsimGpu* qvsimGpuByNode(uint32_t node) { return qvsim::Topology::get().gpu(node); }

extern "C" uint32_t qvsimCpuCoreCount(void) { return qvsim::Topology::get().cpuCores(); }

extern "C" int qvsimCpuAgentPresent(void) { return qvsim::Topology::get().cpuAgent() ? 1 : 0; }

extern "C" uint64_t qvsimGpuTimestamp(void) {
  // 100 MHz, as GPUs count; on the host's monotonic clock so that GPU and
  // host times of one run compare.
  return monotonicNanoseconds(CLOCK_MONOTONIC) / 10;
}

// This frequency must match the divisor in qvsimGpuTimestamp.
extern "C" uint64_t qvsimGpuTimestampFrequency(void) { return 100000000; }
