#include "context/device_library_file.h"

#include "context/hsa_agent_info.h"
#include "foundation/shared_object.h"

namespace quorvane {

std::string deviceLibraryName(const std::string& agentName) { return "quorvane_" + agentName; }

bool isDeviceLibraryMissing(hsa_agent_t agent) {
  std::filesystem::path directory = getOwnLibraryPath().parent_path();
  std::string file = "lib" + deviceLibraryName(readAgentString(agent, HSA_AGENT_INFO_NAME)) + ".so";
  // status() follows links, so a dangling one reads as not found; other
  // failures (a directory without search permission) throw.
  return !std::filesystem::exists(std::filesystem::status(directory / file));
}

} // namespace quorvane
