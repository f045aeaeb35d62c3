// The runtime's two host symbol registries, one of each kind for the whole
// process.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class KernelRegistry;
class VariableRegistry;

/// Created on first use and never destroyed: handles given to compiled code
/// stay valid until the process ends.
QUORVANE_EXPORT KernelRegistry& kernelRegistry();
QUORVANE_EXPORT VariableRegistry& variableRegistry();

} // namespace quorvane
