/*
 * Builds the simulated runtime's agents from HSAKMT node properties and answers attribute queries
 * on them and on their ISAs. makeAgent reads a node's properties and treats the node as a GPU when
 * NumFComputeCores is nonzero. It then fills in the names, compute units, frame-buffer figures and
 * ISAs. agentInfo answers from a fixed table that pairs each attribute id with a function writing
 * its value, and isaInfo answers from a switch over limits shared by all GPU ISAs. ISA handles are
 * the addresses of Isa objects, which isaFromHandle checks by alignment and magic before use.
 */
#include "agent.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "clock.h"
#include "hsa_error.h"
#include "isa_table.h"
#include "qvsim/control.h"

// Published HSAKMT entry point that the simulated HSAKMT may not provide;
// without it a GPU reports its whole local memory as available.
extern "C" __attribute__((weak)) HSAKMT_STATUS hsaKmtAvailableMemory(HSAuint32 nodeId, HSAuint64* availableBytes);

namespace qvsim::hsa {

namespace {

// Every failing HSAKMT status maps to the generic HSA_STATUS_ERROR, with the call's name as the
// text.
void checkKmt(HSAKMT_STATUS status, const char* what) {
  if (status != HSAKMT_STATUS_SUCCESS) throw HsaError(HSA_STATUS_ERROR, what);
}

std::string narrowName(const HSAuint16* text, size_t length) {
  std::string result;
  // Keeps only the low byte of each 16-bit unit and stops at the first zero or after length units;
  // e.g. 0x00E9 becomes the byte 0xE9, while 0x4E2D becomes 0x2D.
  for (size_t i = 0; i < length && text[i] != 0; ++i) result.push_back(static_cast<char>(text[i] & 0xFF));
  return result;
}

std::string cName(const HSAuint8* text, size_t length) {
  // strnlen bounds the read: a name that fills all length bytes without a terminator is taken
  // whole.
  return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
}

void readFrameBuffer(Agent& agent) {
  std::vector<HsaMemoryProperties> banks(agent.node.NumMemoryBanks);
  // With no banks, localMemorySize, memoryWidth and memoryClockMhz stay at 0.
  if (banks.empty()) return;
  checkKmt(hsaKmtGetNodeMemoryProperties(agent.nodeId, static_cast<HSAuint32>(banks.size()), banks.data()),
           "hsaKmtGetNodeMemoryProperties");
  // The first public or private frame-buffer bank with a nonzero size supplies all three figures;
  // later banks are not looked at.
  for (const HsaMemoryProperties& bank : banks) {
    if ((bank.HeapType == HSA_HEAPTYPE_FRAME_BUFFER_PUBLIC || bank.HeapType == HSA_HEAPTYPE_FRAME_BUFFER_PRIVATE) &&
        bank.SizeInBytes != 0) {
      agent.localMemorySize = bank.SizeInBytes;
      agent.memoryWidth = bank.Width;
      agent.memoryClockMhz = bank.MemoryClockMax;
      return;
    }
  }
}

void addGpuIsas(Agent& agent) {
  const IsaFamily& family = isaFamilyOf(agent.name);
  // Both ISAs get the same list: 32 then 64 for wave32 families, otherwise 64 alone.
  std::vector<uint32_t> waves = family.wave32 ? std::vector<uint32_t>{32, 64} : std::vector<uint32_t>{64};
  auto own = std::make_unique<Isa>();
  // The machine description may give the full name with target features.
  const QvsimGpu* described = qvsimGpuByNode(agent.nodeId);
  // Falls back to the ISA name of the architecture name when the node has no description or its
  // isaName is empty.
  own->name = described != nullptr && described->isaName[0] != 0 ? std::string(described->isaName)
                                                                   : isaName(agent.name);
  own->wavefrontSizes = waves;
  agent.isas.push_back(std::move(own));
  // An empty genericName leaves the agent with its own ISA only.
  if (!family.genericName.empty()) {
    auto generic = std::make_unique<Isa>();
    generic->name = isaName(family.genericName);
    generic->wavefrontSizes = waves;
    agent.isas.push_back(std::move(generic));
  }
}

template <typename T>
void put(void* value, T v) {
  // Copied byte-wise, so value needs no alignment for T; it must hold sizeof(T) bytes.
  std::memcpy(value, &v, sizeof v);
}

void putText(void* value, const std::string& text, size_t capacity) {
  // The whole capacity is zeroed and at most capacity minus 1 bytes are copied, so the text always
  // ends in a NUL; a 70-character name in 64 bytes keeps 63. capacity must be at least 1.
  std::memset(value, 0, capacity);
  std::memcpy(value, text.data(), std::min(text.size(), capacity - 1));
}

uint64_t availableMemory(const Agent& agent) {
  // CPU agents report the free physical pages times the page size, e.g. 1000 pages of 4096 bytes
  // as 4096000.
  if (!agent.isGpu()) return static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  HSAuint64 available = 0;
  // The weak symbol is null when no library provides it. In that case, or when the call fails, the
  // frame-buffer size found by readFrameBuffer is reported instead.
  if (hsaKmtAvailableMemory != nullptr && hsaKmtAvailableMemory(agent.nodeId, &available) == HSAKMT_STATUS_SUCCESS)
    return available;
  return agent.localMemorySize;
}

// One table entry: the attribute id and the function that writes its value into the caller's
// buffer.
struct AgentAttribute {
  uint32_t id;
  void (*write)(const Agent& agent, void* value);
};

// Every attribute the simulated agents answer, and how.
const std::array agentAttributes{
    AgentAttribute{HSA_AGENT_INFO_NAME, [](const Agent& a, void* v) { putText(v, a.name, 64); }},
    AgentAttribute{HSA_AGENT_INFO_VENDOR_NAME,
                   [](const Agent& a, void* v) { putText(v, a.isGpu() ? "AMD" : "CPU", 64); }},
    AgentAttribute{HSA_AGENT_INFO_FEATURE,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.isGpu() ? HSA_AGENT_FEATURE_KERNEL_DISPATCH : 0); }},
    AgentAttribute{HSA_AGENT_INFO_MACHINE_MODEL, [](const Agent&, void* v) { put<uint32_t>(v, 1); }},  // large
    AgentAttribute{HSA_AGENT_INFO_PROFILE, [](const Agent&, void* v) { put<uint32_t>(v, 0); }},        // base
    AgentAttribute{HSA_AGENT_INFO_WAVEFRONT_SIZE,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.isGpu() ? a.node.WaveFrontSize : 0); }},
    AgentAttribute{HSA_AGENT_INFO_WORKGROUP_MAX_DIM,
                   [](const Agent&, void* v) { std::memcpy(v, gpuIsaLimits.workgroupMaxDim, 6); }},
    AgentAttribute{HSA_AGENT_INFO_WORKGROUP_MAX_SIZE,
                   [](const Agent&, void* v) { put<uint32_t>(v, gpuIsaLimits.workgroupMaxSize); }},
    AgentAttribute{HSA_AGENT_INFO_GRID_MAX_DIM,
                   [](const Agent&, void* v) { std::memcpy(v, gpuIsaLimits.gridMaxDim, 12); }},
    AgentAttribute{HSA_AGENT_INFO_GRID_MAX_SIZE,
                   [](const Agent&, void* v) { put<uint32_t>(v, static_cast<uint32_t>(gpuIsaLimits.gridMaxSize)); }},
    AgentAttribute{HSA_AGENT_INFO_FBARRIER_MAX_SIZE, [](const Agent&, void* v) { put<uint32_t>(v, 32); }},
    AgentAttribute{HSA_AGENT_INFO_QUEUES_MAX, [](const Agent& a, void* v) { put<uint32_t>(v, a.isGpu() ? 128 : 0); }},
    AgentAttribute{HSA_AGENT_INFO_QUEUE_MIN_SIZE,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.isGpu() ? queueMinSize : 0); }},
    AgentAttribute{HSA_AGENT_INFO_QUEUE_MAX_SIZE,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.isGpu() ? queueMaxSize : 0); }},
    AgentAttribute{HSA_AGENT_INFO_QUEUE_TYPE, [](const Agent&, void* v) { put<uint32_t>(v, 0); }},  // multi-producer,
    AgentAttribute{HSA_AGENT_INFO_NODE, [](const Agent& a, void* v) { put<uint32_t>(v, a.nodeId); }},
    AgentAttribute{HSA_AGENT_INFO_DEVICE, [](const Agent& a, void* v) { put<uint32_t>(v, a.type); }},
    AgentAttribute{HSA_AGENT_INFO_CACHE_SIZE, [](const Agent&, void* v) { std::memset(v, 0, 16); }},
    AgentAttribute{HSA_AGENT_INFO_ISA,
                   [](const Agent& a, void* v) {
                     // The handle of the agent's first ISA is its address, as isaFromHandle
                     // expects; an agent without ISAs answers 0.
                     put<uint64_t>(v, a.isas.empty() ? 0 : reinterpret_cast<uint64_t>(a.isas.front().get()));
                   }},
    AgentAttribute{HSA_AGENT_INFO_EXTENSIONS, [](const Agent&, void* v) { std::memset(v, 0, 128); }},
    AgentAttribute{HSA_AGENT_INFO_VERSION_MAJOR, [](const Agent&, void* v) { put<uint16_t>(v, 1); }},
    AgentAttribute{HSA_AGENT_INFO_VERSION_MINOR, [](const Agent&, void* v) { put<uint16_t>(v, 1); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_CHIP_ID, [](const Agent& a, void* v) { put<uint32_t>(v, a.node.DeviceId); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_CACHELINE_SIZE, [](const Agent&, void* v) { put<uint32_t>(v, 64); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_COMPUTE_UNIT_COUNT,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.computeUnits); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_MAX_CLOCK_FREQUENCY,
                   [](const Agent& a, void* v) {
                     // GPUs report the FCompute clock and CPUs the CCompute clock, both from the
                     // node properties.
                     put<uint32_t>(v, a.isGpu() ? a.node.MaxEngineClockMhzFCompute : a.node.MaxEngineClockMhzCCompute);
                   }},
    AgentAttribute{HSA_AMD_AGENT_INFO_DRIVER_NODE_ID, [](const Agent& a, void* v) { put<uint32_t>(v, a.nodeId); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_MAX_ADDRESS_WATCH_POINTS, [](const Agent&, void* v) { put<uint32_t>(v, 4); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_BDFID, [](const Agent& a, void* v) { put<uint32_t>(v, a.node.LocationId); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_MEMORY_WIDTH, [](const Agent& a, void* v) { put<uint32_t>(v, a.memoryWidth); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_MEMORY_MAX_FREQUENCY,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.memoryClockMhz); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_PRODUCT_NAME, [](const Agent& a, void* v) { putText(v, a.productName, 64); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_MAX_WAVES_PER_CU,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.node.MaxWavesPerSIMD * a.node.NumSIMDPerCU); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_NUM_SIMDS_PER_CU,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.node.NumSIMDPerCU); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_NUM_SHADER_ENGINES,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.node.NumShaderBanks); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_NUM_SHADER_ARRAYS_PER_SE,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.node.NumArrays); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_DOMAIN, [](const Agent& a, void* v) { put<uint32_t>(v, a.node.Domain); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_COOPERATIVE_QUEUES, [](const Agent& a, void* v) { put<bool>(v, a.isGpu()); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_UUID,
                   [](const Agent& a, void* v) {
                     // Large enough for "GPU-", 16 hex digits and a NUL (21 bytes); e.g. UniqueID
                     // 0x1a gives "GPU-000000000000001a".
                     char text[25];
                     if (a.isGpu())
                       std::snprintf(text, sizeof text, "GPU-%016llx", static_cast<unsigned long long>(a.node.UniqueID));
                     else
                       std::snprintf(text, sizeof text, "CPU-XX");
                     // All 25 bytes are written, the unused ones zeroed, so the caller's buffer
                     // must hold 25.
                     putText(v, text, sizeof text);
                   }},
    AgentAttribute{HSA_AMD_AGENT_INFO_ASIC_REVISION,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.node.Capability.ui32.ASICRevision); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_SVM_DIRECT_HOST_ACCESS,
                   [](const Agent& a, void* v) { put<bool>(v, !a.isGpu() || a.node.Integrated != 0); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_COOPERATIVE_COMPUTE_UNIT_COUNT,
                   [](const Agent& a, void* v) { put<uint32_t>(v, a.computeUnits); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_MEMORY_AVAIL,
                   [](const Agent& a, void* v) { put<uint64_t>(v, availableMemory(a)); }},
    AgentAttribute{HSA_AMD_AGENT_INFO_TIMESTAMP_FREQUENCY,
                   [](const Agent&, void* v) { put<uint64_t>(v, systemTimestampFrequency); }},
};

}  // namespace

std::unique_ptr<Agent> makeAgent(uint32_t nodeId) {
  auto agent = std::make_unique<Agent>();
  agent->nodeId = nodeId;
  // A failing node throws here, before anything else is filled in, so it yields no agent.
  checkKmt(hsaKmtGetNodeProperties(nodeId, &agent->node), "hsaKmtGetNodeProperties");
  const HsaNodeProperties& node = agent->node;
  agent->productName = narrowName(node.MarketingName, HSA_PUBLICNAME_SIZE);
  // A node with nonzero NumFComputeCores is a GPU; any other node is a CPU.
  if (node.NumFComputeCores != 0) {
    agent->type = HSA_DEVICE_TYPE_GPU;
    agent->name = architectureName(node.EngineId.ui32.Major, node.EngineId.ui32.Minor, node.EngineId.ui32.Stepping);
    // Compute units are FCompute cores divided by SIMDs per CU: 256 over 4 gives 64, and 0 SIMDs
    // gives 0 rather than a division by zero.
    agent->computeUnits = node.NumSIMDPerCU != 0 ? node.NumFComputeCores / node.NumSIMDPerCU : 0;
    readFrameBuffer(*agent);
    // addGpuIsas reads agent.name, so the name must be set first.
    addGpuIsas(*agent);
  } else {
    agent->type = HSA_DEVICE_TYPE_CPU;
    agent->name = cName(node.AMDName, HSA_PUBLICNAME_SIZE);
    // An empty AMDName becomes "Simulated CPU", and an empty marketing name then takes the CPU's
    // name.
    if (agent->name.empty()) agent->name = "Simulated CPU";
    if (agent->productName.empty()) agent->productName = agent->name;
    agent->computeUnits = node.NumCPUCores;
  }
  return agent;
}

hsa_status_t agentInfo(const Agent& agent, uint32_t attribute, void* value) {
  // A null buffer is refused before the lookup.
  if (value == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // A linear search over the table; the first entry with the id writes the value.
  for (const AgentAttribute& entry : agentAttributes) {
    if (entry.id == attribute) {
      entry.write(agent, value);
      return HSA_STATUS_SUCCESS;
    }
  }
  return HSA_STATUS_ERROR_INVALID_ARGUMENT;
}

hsa_status_t isaInfo(const Isa& isa, uint32_t attribute, void* value) {
  if (value == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  switch (attribute) {
    case HSA_ISA_INFO_NAME_LENGTH: put<uint32_t>(value, static_cast<uint32_t>(isa.name.size())); break;
    // Writes the name without a terminator; NAME_LENGTH gives the byte count the buffer needs.
    case HSA_ISA_INFO_NAME: std::memcpy(value, isa.name.data(), isa.name.size()); break;
    case HSA_ISA_INFO_FAST_F16_OPERATION: put<bool>(value, true); break;
    case HSA_ISA_INFO_WORKGROUP_MAX_DIM: std::memcpy(value, gpuIsaLimits.workgroupMaxDim, 6); break;
    case HSA_ISA_INFO_WORKGROUP_MAX_SIZE: put<uint32_t>(value, gpuIsaLimits.workgroupMaxSize); break;
    case HSA_ISA_INFO_GRID_MAX_DIM: std::memcpy(value, gpuIsaLimits.gridMaxDim, 12); break;
    // Written as 64 bits here, while the agent's GRID_MAX_SIZE entry casts the same limit to 32
    // bits.
    case HSA_ISA_INFO_GRID_MAX_SIZE: put<uint64_t>(value, gpuIsaLimits.gridMaxSize); break;
    case HSA_ISA_INFO_FBARRIER_MAX_SIZE: put<uint32_t>(value, 32); break;
    default: return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  }
  return HSA_STATUS_SUCCESS;
}

Isa* isaFromHandle(hsa_isa_t handle) {
  // Zero and values not aligned for Isa are refused before the address is read.
  if (handle.handle == 0 || handle.handle % alignof(Isa) != 0) return nullptr;
  auto* isa = reinterpret_cast<Isa*>(handle.handle);
  // Only an object still carrying liveMagic is returned.
  return isa->magic == Isa::liveMagic ? isa : nullptr;
}

}  // namespace qvsim::hsa
