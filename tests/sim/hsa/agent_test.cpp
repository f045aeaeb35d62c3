// Start-up, agents and ISAs of the simulated HSA runtime.
#include <dlfcn.h>

#include <string>

#include "hsa_runtime_fixture.h"
#include "hsakmt/debug.h"

namespace {

/// Calls of hsaKmtSetTrapHandler that reached this executable's definition,
/// which the dynamic loader binds ahead of the simulated HSAKMT's.
std::atomic<int> trapHandlerCalls{0};
// Node ids seen by the interposed handler, in call order; the trap-handler test clears it before
// it calls hsa_init.
std::vector<uint32_t> trapHandlerNodes;

}  // namespace

// Default visibility lets the dynamic loader bind the runtime's calls to this definition. It
// counts the call, records the node, and forwards to the next definition in search order, or
// returns HSAKMT_STATUS_ERROR when none exists.
extern "C" __attribute__((visibility("default"))) HSAKMT_STATUS hsaKmtSetTrapHandler(
    HSAuint32 nodeId, void* code, HSAuint64 codeSize, void* buffer, HSAuint64 bufferSize) {
  trapHandlerCalls.fetch_add(1);
  trapHandlerNodes.push_back(nodeId);
  using Next = HSAKMT_STATUS (*)(HSAuint32, void*, HSAuint64, void*, HSAuint64);
  // RTLD_NEXT skips this executable and finds the next definition, which the trap-handler test
  // shows is the simulated HSAKMT's.
  auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "hsaKmtSetTrapHandler"));
  return next != nullptr ? next(nodeId, code, codeSize, buffer, bufferSize) : HSAKMT_STATUS_ERROR;
}

namespace qvsim::test {
namespace {

// A zeroed 64-byte buffer, read back as a C string up to its first null.
std::string textAttribute(hsa_agent_t agent, uint32_t attribute) {
  char text[64] = {};
  EXPECT_EQ(hsa_agent_get_info(agent, static_cast<hsa_agent_info_t>(attribute), text), HSA_STATUS_SUCCESS);
  return text;
}

// The value is zero-initialised, so a failed query gives 0; T must have the size the attribute
// writes.
template <typename T>
T attribute(hsa_agent_t agent, uint32_t id) {
  T value{};
  EXPECT_EQ(hsa_agent_get_info(agent, static_cast<hsa_agent_info_t>(id), &value), HSA_STATUS_SUCCESS);
  return value;
}

// First collects every ISA handle through the callback, then asks each for its name length and
// sizes the name string from that length.
std::vector<std::string> isaNames(hsa_agent_t agent) {
  std::vector<hsa_isa_t> isas;
  EXPECT_EQ(hsa_agent_iterate_isas(
                agent,
                [](hsa_isa_t isa, void* data) {
                  static_cast<std::vector<hsa_isa_t>*>(data)->push_back(isa);
                  return HSA_STATUS_SUCCESS;
                },
                &isas),
            HSA_STATUS_SUCCESS);
  std::vector<std::string> names;
  for (hsa_isa_t isa : isas) {
    uint32_t length = 0;
    EXPECT_EQ(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_NAME_LENGTH, &length), HSA_STATUS_SUCCESS);
    std::string name(length, '\0');
    EXPECT_EQ(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_NAME, name.data()), HSA_STATUS_SUCCESS);
    names.push_back(name);
  }
  return names;
}

using AgentTest = HsaRuntimeTest;

TEST_F(AgentTest, GpuAgentsDescribeTheTopology) {
  struct Row {
    const char* name;
    const char* product;
    uint32_t node;
    uint32_t computeUnits;
    uint32_t wavefront;
    std::vector<std::string> isas;
  };
  // The rows follow the fixture's gpus_ order: index 0 is gfx90a on node 1 and index 1 is gfx1100
  // on node 2, which lists the gfx11 generic ISA after its own.
  const Row rows[] = {
      {"gfx90a", "Sim Instinct", 1, 104, 64, {"amdgcn-amd-amdhsa--gfx90a"}},
      {"gfx1100", "Sim Radeon", 2, 48, 32, {"amdgcn-amd-amdhsa--gfx1100", "amdgcn-amd-amdhsa--gfx11-generic"}},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].name);
    hsa_agent_t gpu = gpus_[i];
    EXPECT_EQ(textAttribute(gpu, HSA_AGENT_INFO_NAME), rows[i].name);
    EXPECT_EQ(textAttribute(gpu, HSA_AMD_AGENT_INFO_PRODUCT_NAME), rows[i].product);
    EXPECT_EQ(attribute<uint32_t>(gpu, HSA_AMD_AGENT_INFO_DRIVER_NODE_ID), rows[i].node);
    EXPECT_EQ(attribute<uint32_t>(gpu, HSA_AMD_AGENT_INFO_COOPERATIVE_COMPUTE_UNIT_COUNT), rows[i].computeUnits);
    // Both compute-unit attributes are expected to equal the same topology count.
    EXPECT_EQ(attribute<uint32_t>(gpu, HSA_AMD_AGENT_INFO_COMPUTE_UNIT_COUNT), rows[i].computeUnits);
    EXPECT_EQ(attribute<uint32_t>(gpu, HSA_AGENT_INFO_WAVEFRONT_SIZE), rows[i].wavefront);
    EXPECT_EQ(attribute<uint32_t>(gpu, HSA_AGENT_INFO_QUEUE_MIN_SIZE), 64u);
    EXPECT_EQ(attribute<uint32_t>(gpu, HSA_AGENT_INFO_QUEUE_MAX_SIZE), 131072u);
    EXPECT_GT(attribute<uint64_t>(gpu, HSA_AMD_AGENT_INFO_MEMORY_AVAIL), 0u);
    EXPECT_EQ(isaNames(gpu), rows[i].isas);
  }
  // Only the first GPU's memory is checked exactly: 0x400000000 bytes, which is 16 GiB.
  EXPECT_EQ(attribute<uint64_t>(gpus_[0], HSA_AMD_AGENT_INFO_MEMORY_AVAIL), 0x400000000u);
}

TEST_F(AgentTest, HostAgentTimestampFrequencyMatchesTheSystemClock) {
  uint64_t systemFrequency = 0;
  ASSERT_EQ(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &systemFrequency), HSA_STATUS_SUCCESS);
  EXPECT_GT(systemFrequency, 0u);
  EXPECT_EQ(attribute<uint64_t>(cpus_[0], HSA_AMD_AGENT_INFO_TIMESTAMP_FREQUENCY), systemFrequency);
  // A maximum queue size of 0 for the CPU agent shows it offers no AQL queues.
  EXPECT_EQ(attribute<uint32_t>(cpus_[0], HSA_AGENT_INFO_QUEUE_MAX_SIZE), 0u);
  uint64_t first = 0, second = 0;
  ASSERT_EQ(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &first), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &second), HSA_STATUS_SUCCESS);
  // Two reads in a row must never go backwards.
  EXPECT_LE(first, second);
}

TEST_F(AgentTest, IsaReportsWaveSizesAndLimits) {
  hsa_isa_t isa{};
  // HSA_AGENT_INFO_ISA gives gfx1100's first ISA, whose wave sizes are listed in ascending order.
  ASSERT_EQ(hsa_agent_get_info(gpus_[1], HSA_AGENT_INFO_ISA, &isa), HSA_STATUS_SUCCESS);
  std::vector<uint32_t> waves;
  ASSERT_EQ(hsa_isa_iterate_wavefronts(
                isa,
                [](hsa_wavefront_t wavefront, void* data) {
                  uint32_t size = 0;
                  hsa_wavefront_get_info(wavefront, HSA_WAVEFRONT_INFO_SIZE, &size);
                  static_cast<std::vector<uint32_t>*>(data)->push_back(size);
                  return HSA_STATUS_SUCCESS;
                },
                &waves),
            HSA_STATUS_SUCCESS);
  EXPECT_EQ(waves, (std::vector<uint32_t>{32, 64}));
  uint16_t groupDims[3] = {};
  uint32_t groupSize = 0, gridDims[3] = {};
  uint64_t gridSize = 0;
  EXPECT_EQ(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_WORKGROUP_MAX_DIM, groupDims), HSA_STATUS_SUCCESS);
  EXPECT_EQ(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_WORKGROUP_MAX_SIZE, &groupSize), HSA_STATUS_SUCCESS);
  EXPECT_EQ(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_GRID_MAX_DIM, gridDims), HSA_STATUS_SUCCESS);
  EXPECT_EQ(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_GRID_MAX_SIZE, &gridSize), HSA_STATUS_SUCCESS);
  EXPECT_EQ(groupDims[0], 1024);
  EXPECT_EQ(groupSize, 1024u);
  // Only the third grid dimension and the total grid size are checked against UINT32_MAX.
  EXPECT_EQ(gridDims[2], UINT32_MAX);
  EXPECT_EQ(gridSize, UINT32_MAX);
}

TEST_F(AgentTest, UnknownHandlesAndAttributesAreRefused) {
  uint32_t value = 0;
  // A handle the runtime never gave out is refused as an invalid agent; an unrecognised attribute
  // id on a real agent is an invalid argument instead.
  EXPECT_EQ(hsa_agent_get_info(hsa_agent_t{12345}, HSA_AGENT_INFO_DEVICE, &value), HSA_STATUS_ERROR_INVALID_AGENT);
  EXPECT_EQ(hsa_agent_get_info(gpus_[0], static_cast<hsa_agent_info_t>(0xA0FF), &value),
            HSA_STATUS_ERROR_INVALID_ARGUMENT);
  // ISA handle 0 is refused with the ISA-specific status.
  EXPECT_EQ(hsa_isa_get_info_alt(hsa_isa_t{0}, HSA_ISA_INFO_NAME_LENGTH, &value), HSA_STATUS_ERROR_INVALID_ISA);
  const char* text = nullptr;
  // An unknown status code is refused, while a known one yields a non-empty text.
  EXPECT_EQ(hsa_status_string(static_cast<hsa_status_t>(0x7777), &text), HSA_STATUS_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(hsa_status_string(HSA_STATUS_ERROR_INVALID_CODE_OBJECT, &text), HSA_STATUS_SUCCESS);
  EXPECT_STRNE(text, "");
}

// The fixture has already initialised the runtime, so one extra init and shutdown pair leaves it
// running and agent queries keep working.
TEST_F(AgentTest, InitIsReferenceCounted) {
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
  uint32_t type = 0;
  EXPECT_EQ(hsa_agent_get_info(gpus_[0], HSA_AGENT_INFO_DEVICE, &type), HSA_STATUS_SUCCESS);
}

// A plain TEST without the fixture, so the runtime starts uninitialised and the test loads its own
// topology.
TEST(HsaStartupTest, CallsBeforeInitAndAfterLastShutdownFail) {
  ASSERT_EQ(qvsimLoadTopology(twoGpuTopology), 0);
  uint64_t timestamp = 0;
  // Before any init, queries and shutdown both report not initialised.
  EXPECT_EQ(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &timestamp), HSA_STATUS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(hsa_shut_down(), HSA_STATUS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
  // After the only shutdown the count is back to zero, so agent iteration fails again.
  EXPECT_EQ(hsa_iterate_agents([](hsa_agent_t, void*) { return HSA_STATUS_SUCCESS; }, nullptr),
            HSA_STATUS_ERROR_NOT_INITIALIZED);
}

TEST(HsaStartupTest, InjectedInitFailureIsReturnedOnce) {
  ASSERT_EQ(qvsimLoadTopology(twoGpuTopology), 0);
  // Arms hsa_init to fail once with this status; the next call succeeds, and the failures are
  // cleared afterwards so later tests are unaffected.
  qvsimInjectFailure("hsa_init", 1, HSA_STATUS_ERROR_OUT_OF_RESOURCES);
  EXPECT_EQ(hsa_init(), HSA_STATUS_ERROR_OUT_OF_RESOURCES);
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  EXPECT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
  qvsimClearFailures();
}

// Init must call hsaKmtSetTrapHandler once for each GPU node, in order 1 then 2, and reach the
// interposed definition above.
TEST(HsaStartupTest, InitInstallsATrapHandlerPerGpuThroughTheDynamicSymbol) {
  ASSERT_EQ(qvsimLoadTopology(twoGpuTopology), 0);
  trapHandlerNodes.clear();
  // Compares by difference, because earlier tests in this process have already called the handler.
  const int before = trapHandlerCalls.load();
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  EXPECT_EQ(trapHandlerCalls.load() - before, 2);
  EXPECT_EQ(trapHandlerNodes, (std::vector<uint32_t>{1, 2}));
  // The call was passed on: the simulated HSAKMT recorded the handler.
  void* code = nullptr;
  uint64_t codeSize = 0;
  // Returns 1 when the simulated HSAKMT holds a handler for node 1; the null arguments skip the
  // buffer outputs.
  EXPECT_EQ(qvsimTrapHandler(1, &code, &codeSize, nullptr, nullptr), 1);
  EXPECT_NE(code, nullptr);
  EXPECT_GT(codeSize, 0u);
  EXPECT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
}

// The two broken machines: no HSA CPU agent, or no HSAKMT CPU node (node 0
// without CPU cores, which HSA still treats as its CPU agent).
TEST(HsaStartupTest, CpuSettingsShapeTheCpuAgentAndNode) {
  struct Case {
    const char* name;
    const char* topology;
    std::vector<uint32_t> agentTypes;
    uint32_t node0Cores;
  };
  // "agent=0" hides the CPU agent from HSA while node 0 keeps its 6 cores; "cores=0" keeps the CPU
  // agent listed while node 0 has no cores.
  const Case cases[] = {
      {"default", "cpu cores=6; gpu", {HSA_DEVICE_TYPE_CPU, HSA_DEVICE_TYPE_GPU}, 6},
      {"no CPU agent", "cpu cores=6 agent=0; gpu", {HSA_DEVICE_TYPE_GPU}, 6},
      {"no CPU cores", "cpu cores=0; gpu", {HSA_DEVICE_TYPE_CPU, HSA_DEVICE_TYPE_GPU}, 0},
  };
  // Each case loads its own topology and runs a full init and shutdown, so the cases share no
  // runtime state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(qvsimLoadTopology(c.topology), 0) << qvsimLastError();
    ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
    std::vector<hsa_agent_t> agents;
    ASSERT_EQ(hsa_iterate_agents(
                  [](hsa_agent_t agent, void* data) {
                    static_cast<std::vector<hsa_agent_t>*>(data)->push_back(agent);
                    return HSA_STATUS_SUCCESS;
                  },
                  &agents),
              HSA_STATUS_SUCCESS);
    std::vector<uint32_t> types;
    for (hsa_agent_t agent : agents) types.push_back(attribute<uint32_t>(agent, HSA_AGENT_INFO_DEVICE));
    // Agents are expected in iteration order, with the CPU agent before the GPU when it exists.
    EXPECT_EQ(types, c.agentTypes);
    EXPECT_EQ(qvsimCpuCoreCount(), c.node0Cores);
    EXPECT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace qvsim::test
