// Managed variables meet their host and device references when a device's
// primary context is created: every host shadow receives the variable's
// managed address, and so does the device symbol that each declaring code
// object holds for it on that device.
#include "context/managed_variable_binding.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <quorvane/library_context.h>

#include "code/code_object_registry.h"
#include "code/linked_symbol.h"
#include "context/device.h"

namespace quorvane {
namespace {

struct Binding {
  std::string name;
  std::uint64_t address;
  std::vector<void*> hostShadows;
  std::vector<LibraryContext::ManagedVariable::Declaration> declarations;
};

} // namespace

void bindManagedVariables(LibraryContext& library, Device& device) {
  // Copied out first: the lookups below take the registries' mutexes, which
  // are never taken inside the managed-variable mutex.
  std::vector<Binding> bindings;
  {
    std::lock_guard<std::mutex> lock(library.managedVariablesMutex);
    for (const auto& [key, variable] : library.managedVariables) {
      std::uint64_t address = variable.address;
      // Host code registers in its own scope; a definition with global
      // binding lives in the global scope, as symbol lookups find it.
      if (!address && key.first != 0) {
        auto global = library.managedVariables.find({0, key.second});
        if (global != library.managedVariables.end()) address = global->second.address;
      }
      bindings.push_back({key.second, address, variable.hostShadows, variable.declarations});
    }
  }
  const auto ordinal = static_cast<std::int32_t>(device.ordinal);
  bool prepared = false;
  for (const Binding& binding : bindings) {
    for (void* shadow : binding.hostShadows) *static_cast<std::uint64_t*>(shadow) = binding.address;
    for (const auto& declaration : binding.declarations) {
      if (declaration.ordinal != -1 && declaration.ordinal != ordinal) continue;
      if (!prepared) library.applicationCodeObjects->prepareDevice(ordinal);
      prepared = true;
      const LinkedSymbol* symbol =
          library.applicationCodeObjects->lookupSymbol(ordinal, binding.name, declaration.scope, false);
      device.copy(reinterpret_cast<void*>(symbol->address), &binding.address, sizeof binding.address, false);
    }
  }
}

} // namespace quorvane
