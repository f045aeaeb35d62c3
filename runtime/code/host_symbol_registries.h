// The runtime's two host symbol registries, one of each kind for the whole
// process.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class KernelRegistry;
class VariableRegistry;

/// The library context's registries, which live as long as the process:
/// handles given to compiled code stay valid until it ends.
QUORVANE_EXPORT KernelRegistry& kernelRegistry();
QUORVANE_EXPORT VariableRegistry& variableRegistry();

} // namespace quorvane
