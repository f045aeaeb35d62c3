// The library context's side of code-object registration: the queue of code
// objects registered before the initialization, and managed variables.
#include <quorvane/library_context.h>

#include <cstring>

#include "code/code_object_registry.h"
#include "foundation/api_call.h"
#include "context/runtime_code_environment.h"
#include "foundation/thread_state.h"
#include "memory/allocation_registry.h"
#include "memory/process_allocators.h"

namespace quorvane {

namespace {

/// Registration runs for every device: an application's code is linked for
/// each device of its architecture when that device is first used.
constexpr std::int32_t allDevices = -1;

} // namespace

void LibraryContext::registerNow(const void* image, std::uint64_t size, std::uint32_t scope) {
  // After a failed initialization the registries may lack what registration
  // needs (the allocation registry for managed variables).
  if (const InitError* failure = getInitError()) throwInitError(*failure);
  applicationCodeObjects->registerImage(image, size, scope, allDevices);
}

void LibraryContext::registerKernelElf(const void* image, std::uint64_t size, std::uint32_t scope) {
  if (initialized.load(std::memory_order_acquire) || threadRunsInitialization) {
    registerNow(image, size, scope);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex);
  // Under the lock: an initialization that finished meanwhile has already
  // replayed the queue, so this one must not wait in it.
  if (initialized.load(std::memory_order_acquire))
    registerNow(image, size, scope);
  else
    pendingCodeObjects.push_back({scope, size, image});
}

void LibraryContext::addManagedVariableInfo(std::uint32_t scope, std::string name, std::uint64_t size, bool defines,
                                            const void* initialBytes, std::uint32_t declaringScope,
                                            std::int32_t ordinal) {
  std::lock_guard<std::mutex> lock(managedVariablesMutex);
  auto entry = managedVariables.try_emplace(std::pair<std::uint32_t, std::string>(scope, std::move(name))).first;
  ManagedVariable& variable = entry->second;
  // Every code object of a fat binary defines the variable again: the first
  // definition's memory is the variable, and it keeps the contents it has.
  if (defines && variable.address != 0 && size > variable.size)
    throw ApiError(cudaErrorInvalidKernelImage, "Managed variable \"%s\" is defined again with a larger size",
                   entry->first.second.c_str());
  if (defines && variable.address == 0) {
    ProcessAllocators& process = processAllocators();
    const AllocatorSizeClasses managedClasses{&process.allocator(AddressKind::ManagedSmall), 21,
                                              &process.allocator(AddressKind::ManagedMedium), 26};
    constexpr std::uint64_t alignment = 16;
    variable.address = allocationRegistry->allocate(false, size, alignment, managedClasses,
                                                    process.allocator(AddressKind::ManagedLarge));
    // Managed memory is host memory: the host writes its first contents.
    variable.size = size;
    if (initialBytes && size != 0) std::memcpy(reinterpret_cast<void*>(variable.address), initialBytes, size);
  }
  variable.declarations.push_back({declaringScope, ordinal});
}

void LibraryContext::registerManagedVariable(std::uint32_t scope, std::string name, const void* hostAddress) {
  std::lock_guard<std::mutex> lock(managedVariablesMutex);
  managedVariables[{scope, std::move(name)}].hostShadows.push_back(const_cast<void*>(hostAddress));
}

void LibraryContext::handOverCodeObjects() {
  // Everything registered so far came from the device libraries, which load
  // on this thread during the initialization.
  *runtimeCodeObjects = std::move(*applicationCodeObjects);
  std::uint32_t counter;
  {
    std::lock_guard<std::recursive_mutex> lock(runtimeCodeObjects->mutex());
    counter = runtimeCodeObjects->scopeCounter();
  }
  *applicationCodeObjects = CodeObjectRegistry(*codeObjectEnvironment, runtimeCodeObjects.get(), counter);
  for (const PendingCodeObject& pending : pendingCodeObjects)
    applicationCodeObjects->registerImage(pending.image, pending.size, pending.scope, allDevices);
  pendingCodeObjects.clear();
}

} // namespace quorvane
