// Reading texts and ISAs of HSA agents.
#pragma once

#include <string>

#include "hsa/agent.h"
#include "hsakmt/topology.h"

namespace quorvane {

/// A 64-byte text attribute of an agent (its name, its product name), up to
/// the first NUL. Code 3 "Could not get HSA agent information string" with
/// the HSA status.
std::string readAgentString(hsa_agent_t agent, hsa_agent_info_t attribute);

/// The agent's one ISA whose name does not contain "-generic"; code 3
/// "Expected one candidate HSA ISA, not %ti:\n%s" listing the candidates
/// otherwise.
hsa_isa_t findCandidateIsa(hsa_agent_t agent, std::string& name);

/// The HSAKMT properties of a node; code 3 "Could not get HSAKMT node
/// properties" with the status.
HsaNodeProperties readNodeProperties(std::uint32_t node);

/// An ISA's name, up to its first NUL.
std::string readIsaName(hsa_isa_t isa);

} // namespace quorvane
