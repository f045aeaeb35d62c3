// The registration functions that compiled programs and the device libraries
// call from their static initializers: scope ids, code objects, kernels and
// variables. They run their bodies directly; only a failure goes through the
// shared call frame. Except for the managed-variable set-up they never start
// the runtime's initialization: they run before main, and the device
// libraries call them while the initialization loads them.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <quorvane/export.h>
#include <quorvane/library_context.h>

#include "code/code_object_registry.h"
#include "code/host_symbol_registry.h"
#include "core/cuda_context.h"
#include "core/foundation/api_call.h"
#include "core/foundation/library_context_access.h"
#include "core/foundation/thread_state.h"

namespace {

/// A null name counts as the empty name.
std::string_view symbolName(const char* name) { return name ? std::string_view(name) : std::string_view(); }

} // namespace

extern "C" {

QUORVANE_EXPORT std::uint32_t __quorvaneGetLocalScopeId(std::uint32_t* scopeIdOut) {
  return quorvane::runRegistrationCall("__quorvaneGetLocalScopeId", [&] {
    *scopeIdOut = quorvane::libraryContext()->applicationCodeObjects->nextScopeId();
  });
}

QUORVANE_EXPORT std::uint32_t __quorvaneRegisterKernelElf(const void* image, std::uint64_t size,
                                                          std::uint32_t scopeId) {
  return quorvane::runRegistrationCall("__quorvaneRegisterKernelElf", [&] {
    quorvane::libraryContext()->registerKernelElf(image, size, scopeId);
  });
}

QUORVANE_EXPORT std::uint32_t __quorvaneGetKernelSymbolHandle(void** handleOut, const void* hostStub,
                                                              const char* name, std::uint32_t scopeId) {
  return quorvane::runRegistrationCall("__quorvaneGetKernelSymbolHandle", [&] {
    quorvane::LibraryContext& library = *quorvane::libraryContext();
    *handleOut = library.kernelRegistry->getOrCreate(symbolName(name), scopeId,
                                                     library.applicationCodeObjects.get(), hostStub);
  });
}

QUORVANE_EXPORT std::uint32_t __quorvaneRegisterVariableSymbol(const void* hostAddress, const char* name,
                                                               std::uint32_t scopeId) {
  return quorvane::runRegistrationCall("__quorvaneRegisterVariableSymbol", [&] {
    quorvane::LibraryContext& library = *quorvane::libraryContext();
    library.variableRegistry->getOrCreate(symbolName(name), scopeId, library.applicationCodeObjects.get(),
                                          hostAddress);
  });
}

QUORVANE_EXPORT std::uint32_t __quorvaneRegisterManagedVariable(const void* hostAddress, const char* name,
                                                                std::uint32_t scopeId) {
  // Failures carry the name of the allocation the registration stands for.
  return quorvane::runRegistrationCall("__quorvaneAllocateManagedVariable", [&] {
    if (!name) throw std::logic_error("basic_string: construction from null is not valid");
    quorvane::libraryContext()->registerManagedVariable(scopeId, std::string(name), hostAddress);
  });
}

QUORVANE_EXPORT std::uint32_t __quorvaneInitializeManagedVariables() {
  return quorvane::runRegistrationCall("__quorvaneInitializeManagedVariables", [] {
    quorvane::ThreadState& state = quorvane::currentThreadState();
    if (state.cachedPrimaryContext && state.cachedPrimaryContext->isActive()) return;
    quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
    if (const auto* failure = library.getInitError()) quorvane::throwInitError(*failure);
    state.cachedPrimaryContext = library.getPrimaryContext(library.getDefaultDeviceIndex());
    state.perThreadStream = nullptr;
  });
}

} // extern "C"
