#include "code/host_symbol_registries.h"

#include "code/host_symbol_registry.h"
#include "foundation/library_context_access.h"

namespace quorvane {

// The library context owns both registries and is never destroyed.
KernelRegistry& kernelRegistry() { return *libraryContext()->kernelRegistry; }

VariableRegistry& variableRegistry() { return *libraryContext()->variableRegistry; }

} // namespace quorvane
