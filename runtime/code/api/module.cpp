/*
 * Builds a module from device code inputs: IR inputs are compiled first, then every input is
 * copied into one buffer the module owns and registered with the module's own registry in scope 1
 * for the current device. Function lookups intern the name and use the stored string's pointer as
 * the handle, registering the kernel once per name. Global lookups resolve a variable to its
 * symbol on the current device. Destruction removes the registry as an owner from the library's
 * kernel and variable registries and erases the profiler's records of its kernels.
 * synchronizeUsers waits on every live context whose device has code linked from this module.
 */
#include "code/api/module.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "code/host_symbol_registry.h"
#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "context/runtime_code_environment.h"
#include "foundation/initialized_context.h"
#include "diag/profiler.h"

namespace quorvane {

namespace {

/// The module's own code sits in scope 1 of its registry.
constexpr std::uint32_t moduleScope = 1;

// The application scope counter is read under its collection's mutex and passed to the registry's
// constructor.
std::uint32_t applicationScopeCounter(LibraryContext& library) {
  std::lock_guard lock(library.applicationCodeObjects->mutex());
  return library.applicationCodeObjects->scopeCounter();
}

std::int32_t currentOrdinal() { return static_cast<std::int32_t>(CUDAContext::get(false)->device->ordinal); }

} // namespace

Module::Module(DeviceCodeInputs& inputs) : Module(inputs, initializedLibraryContext()) {}

Module::Module(DeviceCodeInputs& inputs, LibraryContext& library)
    : registry_(*library.codeObjectEnvironment, library.applicationCodeObjects.get(),
                applicationScopeCounter(library)) {
  compileIrInputs(inputs);
  // The total is summed first so that images_ is sized once before any copy. The addresses given
  // to registerImage therefore stay fixed while later inputs are copied.
  std::uint64_t total = 0;
  for (const DeviceCodeInput& input : inputs.inputs)
    total += input.size;
  images_.resize(total);
  std::int32_t ordinal = currentOrdinal();
  std::byte* next = images_.data();
  for (const DeviceCodeInput& input : inputs.inputs) {
    std::memcpy(next, input.data, input.size);
    registry_.registerImage(next, input.size, moduleScope, ordinal);
    next += input.size;
  }
}

Module::~Module() {
  LibraryContext& library = *libraryContext();
  library.kernelRegistry->removeOwner(&registry_);
  library.variableRegistry->removeOwner(&registry_);
  if (library.profiler) {
    // A kernel loaded later at a reused address must get a record of its own.
    std::vector<const KernelDescriptorSymbol*> symbols;
    for (const auto& perDevice : registry_.collectKernelDescriptors())
      symbols.insert(symbols.end(), perDevice.begin(), perDevice.end());
    library.profiler->output.eraseSymbols(symbols);
  }
}

// A repeated name returns the pointer of the string already stored, without registering again. If
// registration throws, the new name is erased so that a retry registers afresh and no handle
// exists for a kernel that was never registered.
const char* Module::getFunction(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto [position, inserted] = functionNames_.insert(name);
  const char* handle = position->c_str();
  if (inserted) {
    try {
      libraryContext()->kernelRegistry->getOrCreate(std::string_view(handle), moduleScope, &registry_, handle);
    } catch (...) {
      functionNames_.erase(position);
      throw;
    }
  }
  return handle;
}

// A null name is looked up as an empty string_view. The symbol returned belongs to the device of
// the current context.
const LinkedSymbol* Module::getGlobal(const char* name) {
  std::lock_guard lock(mutex_);
  LibraryContext& library = *libraryContext();
  RegisteredVariable* variable = library.variableRegistry->getOrCreate(
      name ? std::string_view(name) : std::string_view(), moduleScope, &registry_, nullptr);
  return variable->getDeviceSymbol(currentOrdinal());
}

// Three steps: under the registry's mutex, record which device ordinals already have a linker;
// under contextsMutex, collect the contexts on those devices; then synchronize outside both locks.
// The ContextUse is taken before the liveness check, so each context is tested while in use.
void Module::synchronizeUsers() {
  LibraryContext& library = *libraryContext();
  std::vector<bool> linked(library.devices.size());
  {
    std::lock_guard lock(registry_.mutex());
    for (std::size_t ordinal = 0; ordinal < linked.size(); ++ordinal)
      linked[ordinal] = registry_.existingLinker(static_cast<std::int32_t>(ordinal)) != nullptr;
  }
  std::vector<CUDAContext*> users;
  {
    std::lock_guard lock(library.contextsMutex);
    for (CUDAContext* context : library.contexts)
      if (linked[context->device->ordinal]) users.push_back(context);
  }
  // Synchronized outside the list's lock; a context destroyed meanwhile has
  // finished its work and is skipped.
  for (CUDAContext* context : users) {
    ContextUse use(context);
    if (isLiveContext(context)) context->synchronize();
  }
}

} // namespace quorvane
