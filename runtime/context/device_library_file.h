// Where a GPU's device library file lies, and whether it is there.
#pragma once

#include <filesystem>
#include <string>

#include <quorvane/export.h>

#include "hsa/agent.h"

namespace quorvane {

/// "quorvane_<agent name>": the shared-object loader's name of the file
/// lib<that>.so beside libquorvane.
std::string deviceLibraryName(const std::string& agentName);

/// True when libquorvane's own directory holds no libquorvane_<agent
/// name>.so (a dangling symbolic link counts as missing). Any existing file
/// counts as present; it is not opened here. Code 999 "dladdr failed"; a
/// status that cannot be determined throws std::filesystem::filesystem_error.
QUORVANE_EXPORT bool isDeviceLibraryMissing(hsa_agent_t agent);

} // namespace quorvane
