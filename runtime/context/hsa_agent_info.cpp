/*
 * Wraps the HSA and HSAKMT queries used to describe an agent, turning each failed status into
 * cudaErrorInitializationError with a message. findCandidateIsa collects the agent's ISAs through
 * a callback, reads each one's name and keeps the single ISA whose name is not "-generic".
 */
#include "context/hsa_agent_info.h"

#include <cstdint>
#include <vector>

#include "foundation/api_error.h"
#include "foundation/platform_status.h"

namespace quorvane {
namespace {

struct IsaCandidate {
  hsa_isa_t isa;
  std::string name;
};

hsa_status_t collectIsa(hsa_isa_t isa, void* data) {
  // Returning success after each append lets the iteration visit every ISA.
  static_cast<std::vector<hsa_isa_t>*>(data)->push_back(isa);
  return HSA_STATUS_SUCCESS;
}

} // namespace

std::string readAgentString(hsa_agent_t agent, hsa_agent_info_t attribute) {
  // 65 zeroed bytes hold a 64-byte attribute plus a terminator, so the text always ends in NUL.
  char text[65] = {};
  checkHsa(hsa_agent_get_info(agent, attribute, text), cudaErrorInitializationError,
           "Could not get HSA agent information string");
  return std::string(text);
}

HsaNodeProperties readNodeProperties(std::uint32_t node) {
  HsaNodeProperties properties{};
  checkHsaKmt(hsaKmtGetNodeProperties(node, &properties), cudaErrorInitializationError,
              "Could not get HSAKMT node properties");
  return properties;
}

std::string readIsaName(hsa_isa_t isa) {
  std::uint32_t length = 0;
  checkHsa(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_NAME_LENGTH, &length),
           cudaErrorInitializationError, "Could not get HSA ISA information");
  // One extra zeroed byte keeps the name terminated even when the reported length excludes the
  // NUL.
  std::vector<char> name(static_cast<std::size_t>(length) + 1, 0);
  checkHsa(hsa_isa_get_info_alt(isa, HSA_ISA_INFO_NAME, name.data()),
           cudaErrorInitializationError, "Could not get HSA ISA name");
  return std::string(name.data());
}

hsa_isa_t findCandidateIsa(hsa_agent_t agent, std::string& name) {
  std::vector<hsa_isa_t> isas;
  checkHsa(hsa_agent_iterate_isas(agent, collectIsa, &isas), cudaErrorInitializationError,
           "Could not iterate HSA ISAs");
  std::vector<IsaCandidate> candidates;
  for (hsa_isa_t isa : isas) {
    std::string isaName = readIsaName(isa);
    if (isaName.find("-generic") == std::string::npos) candidates.push_back({isa, isaName});
  }
  // Both no candidate and several candidates are errors; each candidate is listed as a "- name"
  // line, for example two lines for two non-generic ISAs.
  if (candidates.size() != 1) {
    std::string list;
    for (const IsaCandidate& candidate : candidates) list += "- " + candidate.name + "\n";
    throw ApiError(cudaErrorInitializationError, "Expected one candidate HSA ISA, not %ti:\n%s",
                   static_cast<std::ptrdiff_t>(candidates.size()), list.c_str());
  }
  name = candidates.front().name;
  return candidates.front().isa;
}

} // namespace quorvane
