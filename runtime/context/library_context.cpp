#include <quorvane/library_context.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "code/code_object_registry.h"
#include "code/host_symbol_registry.h"
#include "context/context_peer_access.h"
#include "context/device.h"
#include "foundation/environment.h"
#include "foundation/library_context_access.h"
#include "context/runtime_code_environment.h"
#include "foundation/thread_state.h"
#include "diag/trap_handler_table.h"
#include "engine/host_queue.h"
#include "engine/scheduler.h"
#include "memory/allocation_registry.h"
#include "memory/process_allocators.h"

namespace quorvane {

LibraryContext* libraryContextInstance = nullptr;

LibraryContext::LibraryContext() {
  // Set with the log itself, so that a failure before or during the
  // initialization reaches the destination like any later one.
  errorLog.setOutput(std::getenv("CUDA_LOG_FILE"));
  detectLeaks = getEnvInt("VELDO_DETECT_LEAKS", 0, INT32_MIN, INT32_MAX) != 0;
  // The process's host and managed allocators read the allocation settings;
  // they exist whenever the context does, so bad values stop the process at
  // load even when something asks for the context first.
  processAllocators();
  codeObjectEnvironment = std::make_unique<RuntimeCodeEnvironment>(*this);
  runtimeCodeObjects = std::make_unique<CodeObjectRegistry>(*codeObjectEnvironment, nullptr, 0);
  applicationCodeObjects = std::make_unique<CodeObjectRegistry>(*codeObjectEnvironment, nullptr, 0);
  kernelRegistry = std::make_unique<KernelRegistry>();
  variableRegistry = std::make_unique<VariableRegistry>();
  trapHandlers = std::make_unique<TrapHandlerTable>();
  contextPeerAccess = std::make_unique<ContextPeerAccess>();
  xnack = getEnvBool("VELDO_AMD_XNACK", false);
  exceptionMode.store(
      static_cast<std::uint32_t>(getEnvInt("VELDO_EXCEPTIONS", 0, INT32_MIN, INT32_MAX)));
  launchBlocking = getEnvInt("CUDA_LAUNCH_BLOCKING", 0, INT32_MIN, INT32_MAX) != 0;
  printfStream = &std::cout;
}

LibraryContext* createLibraryContext() noexcept {
  void* memory = ::operator new(sizeof(LibraryContext), std::nothrow);
  if (!memory) {
    std::fputs("Could not allocate Quorvane global context.\n", stderr);
    std::abort();
  }
  // A configuration error thrown here leaves through this noexcept function,
  // so the terminate handler ends the process with the variable's message.
  return new (memory) LibraryContext();
}

LibraryContext* LibraryContext::get(bool initialize) {
  LibraryContext* context = libraryContextInstance;
  if (!context) [[unlikely]]
    context = libraryContextInstance = createLibraryContext();
  if (!initialize) return context;
  if (context->initialized.load(std::memory_order_acquire) || threadRunsInitialization)
    return context;
  context->runInitialization();
  return context;
}

void LibraryContext::runInitialization() {
  std::lock_guard<std::mutex> lock(mutex);
  if (initialized.load(std::memory_order_relaxed)) return;
  threadRunsInitialization = true;
  bool failed = true;
  InitError* failure = nullptr;
  // nothrow: get() must not throw.
  try {
    initialize();
    failed = false;
  } catch (const InitError& error) {
    failure = new (std::nothrow) InitError(error.code, error.what());
  } catch (const std::exception& error) {
    failure = new (std::nothrow) InitError(cudaErrorUnknown, error.what());
  } catch (...) {
    failure = new (std::nothrow) InitError(cudaErrorUnknown, "Unknown error!");
  }
  // A failure that cannot be stored would let later calls run their bodies on
  // a context that never started.
  if (failed && !failure) {
    std::fputs("Could not record the Quorvane initialization failure.\n", stderr);
    std::abort();
  }
  if (failure) initError.store(failure, std::memory_order_release);
  threadRunsInitialization = false;
  initialized.store(1, std::memory_order_release);
}

ComputeCapabilityMap* LibraryContext::getComputeCapabilityMap() {
  // The initializing thread already holds the mutex.
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  if (!threadRunsInitialization) lock.lock();
  if (!computeCapabilityMap) computeCapabilityMap = std::make_unique<ComputeCapabilityMap>();
  return computeCapabilityMap.get();
}

namespace {

/// Creates the context among the library's static initializers, so that the
/// configuration is read (and bad values stop the process) at load.
[[gnu::used]] const bool libraryContextInitializer = [] {
  LibraryContext::get(false);
  return true;
}();

} // namespace

} // namespace quorvane
