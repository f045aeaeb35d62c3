// The device address and size of a device variable that host code
// registered, on the current context's device.
#include <functional>

#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "foundation/thread_state.h"
#include "device_api/device_lookup.h"

namespace veldo::cuda {
namespace {

/// Resolving the symbol links the device's code objects on first use.
const quorvane::LinkedSymbol& deviceSymbolOf(const void* symbol) {
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  quorvane::RegisteredVariable* variable = library.variableRegistry->lookupHostAddress(symbol);
  quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  return *variable->getDeviceSymbol(static_cast<int>(context->device->ordinal));
}

template <typename Body> cudaError_t runtimeCall(const char* apiName, Body&& body) {
  std::function<void()> function = std::forward<Body>(body);
  return quorvane::runApiCall(apiName, function, 1);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) {
  return veldo::cuda::runtimeCall("cudaGetSymbolAddress", [=] {
    quorvane::checkNotCapturing("cudaGetSymbolAddress");
    quorvane::checkNotNull(devPtr, "devPtr");
    quorvane::checkNotNull(symbol, "symbol");
    *devPtr = reinterpret_cast<void*>(veldo::cuda::deviceSymbolOf(symbol).address);
  });
}

/// A null `size` is refused like the other outputs.
QUORVANE_EXPORT cudaError_t cudaGetSymbolSize(size_t* size, const void* symbol) {
  return veldo::cuda::runtimeCall("cudaGetSymbolSize", [=] {
    quorvane::checkNotCapturing("cudaGetSymbolSize");
    quorvane::checkNotNull(symbol, "symbol");
    quorvane::checkNotNull(size, "size");
    *size = veldo::cuda::deviceSymbolOf(symbol).size;
  });
}

} // extern "C"
