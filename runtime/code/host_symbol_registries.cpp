#include "code/host_symbol_registries.h"

#include "code/host_symbol_registry.h"

namespace quorvane {

KernelRegistry& kernelRegistry() {
  static KernelRegistry* registry = new KernelRegistry;
  return *registry;
}

VariableRegistry& variableRegistry() {
  static VariableRegistry* registry = new VariableRegistry;
  return *registry;
}

} // namespace quorvane
