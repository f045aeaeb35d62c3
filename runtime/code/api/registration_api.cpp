// The registration functions that compiled programs and the device libraries
// call from their static initializers (scope ids, code objects, kernels and
// variables), and the launch function of their host stubs. They run their bodies directly; only a failure goes through the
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
#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "code/host_symbol_registry.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_call.h"
#include "foundation/library_context_access.h"
#include "foundation/thread_state.h"
#include "engine/api/stream_handle.h"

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

/// The launch words: w1 dynamic shared memory; w2 block x | (block z - 1) << 32;
/// w3 grid x | (grid z - 1) << 32; w4 (block y - 1) | (grid y - 1) << 32. The
/// additions are 32-bit, so an all-ones field decodes to 0 and is refused.
QUORVANE_EXPORT std::uint32_t __quorvaneLaunchKernel(void* stream, std::uint64_t w1, std::uint64_t w2,
                                                     std::uint64_t w3, std::uint64_t w4, const void* args,
                                                     std::uint64_t argsSize, void** handleSlot) {
  return quorvane::runRegistrationCall("__quorvaneLaunchKernel", [&] {
    quorvane::Stream& target = veldo::cuda::resolveStream(static_cast<CUstream>(stream));
    auto* kernel = static_cast<quorvane::RegisteredKernel*>(*handleSlot);
    quorvane::KernelCall call;
    call.kernel = kernel->getDeviceKernel(static_cast<int>(target.getDevice()->ordinal));
    auto low = [](std::uint64_t word) { return static_cast<std::uint32_t>(word); };
    auto high = [](std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); };
    call.grid = {low(w3), high(w4) + 1, high(w3) + 1};
    call.block = {low(w2), low(w4) + 1, high(w2) + 1};
    call.dynamicSharedMemory = low(w1);
    call.argumentPointer = args;
    call.argumentSize = argsSize;
    target.launchKernel(call, kernel->hostPointer, 0, nullptr);
  });
}

} // extern "C"
