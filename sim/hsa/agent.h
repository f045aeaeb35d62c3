// Agents and ISAs of the simulated runtime, built from the HSAKMT topology.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent_visibility.h"
#include "hsa/agent.h"
#include "hsakmt/topology.h"

namespace qvsim::hsa {

struct Agent;

struct Isa {
  static constexpr uint64_t liveMagic = 0x4153495f4d495351;  // "QSIM_ISA"
  uint64_t magic = liveMagic;
  std::string name;
  std::vector<uint32_t> wavefrontSizes;
};

/// Handles of wavefronts are the sizes themselves; no object stands behind them.
inline hsa_wavefront_t wavefrontHandle(uint32_t size) { return hsa_wavefront_t{size}; }

struct Agent {
  static constexpr uint64_t liveMagic = 0x544e47415f4d4953;  // "SIM_AGNT"
  uint64_t magic = liveMagic;
  hsa_device_type_t type = HSA_DEVICE_TYPE_CPU;
  uint32_t nodeId = 0;
  HsaNodeProperties node{};
  std::string name;         // "gfx90a" for GPUs, the processor's name for CPUs
  std::string productName;  // the marketing name
  uint32_t computeUnits = 0;
  uint32_t memoryWidth = 0;
  uint32_t memoryClockMhz = 0;
  uint64_t localMemorySize = 0;
  std::vector<std::unique_ptr<Isa>> isas;  // the agent's own first, then its generic ISA
  /// What others see of a GPU's completed packets under strict scopes.
  AgentVisibility visibility;

  hsa_agent_t handle() const { return hsa_agent_t{reinterpret_cast<uint64_t>(this)}; }
  bool isGpu() const { return type == HSA_DEVICE_TYPE_GPU; }
};

/// Builds the agent of one HSAKMT node (CPU or GPU); throws HsaError on
/// HSAKMT failures.
std::unique_ptr<Agent> makeAgent(uint32_t nodeId);

Isa* isaFromHandle(hsa_isa_t handle);

/// Writes one agent attribute; INVALID_ARGUMENT for attributes the simulation does not know.
hsa_status_t agentInfo(const Agent& agent, uint32_t attribute, void* value);
hsa_status_t isaInfo(const Isa& isa, uint32_t attribute, void* value);

/// Queue sizes (in packets) that GPU agents accept.
inline constexpr uint32_t queueMinSize = 64;
inline constexpr uint32_t queueMaxSize = 131072;

}  // namespace qvsim::hsa
