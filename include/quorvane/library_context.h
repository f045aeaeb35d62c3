// The runtime's one process-wide object.
//
// Created while libquorvane loads and never destroyed. The sibling libraries
// call get() and read some members (the exception mode above all) directly,
// so the layout is part of the exported interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <driver_types.h>
#include <quorvane/compute_capability_map.h>
#include <quorvane/error_log.h>
#include <quorvane/export.h>
#include <veldo/exception.h>

namespace quorvane {

namespace Graph {
class HostQueue;
class Scheduler;
} // namespace Graph

class AllocationRegistry;
class ApiCallRecorder;
class CodeObjectRegistry;
class ContextPeerAccess;
class CUDAContext;
class Device;
class KernelRegistry;
class Profiler;
class RuntimeCodeEnvironment;
class Toolchain;
class TrapHandlerTable;
class VariableRegistry;

class QUORVANE_EXPORT LibraryContext {
public:
  using InitError = veldo::ErrorCodeException<cudaError>;

  /// The context, created if it does not exist yet; never null and never
  /// throws. With `initialize`, the one-time initialization has run when this
  /// returns (its failure is stored in initError, not thrown) unless the
  /// calling thread is the one running it.
  static LibraryContext* get(bool initialize);

  LibraryContext(const LibraryContext&) = delete;
  LibraryContext& operator=(const LibraryContext&) = delete;

  /// The compute-capability map, read on first use; a failure to read it
  /// propagates and the next call tries again.
  ComputeCapabilityMap* getComputeCapabilityMap();
  /// The installation's toolchain, discovered on first use under `mutex`; a
  /// failed discovery caches nothing, so the next call tries again.
  Toolchain& getToolchain();

  /// Body of __quorvaneRegisterKernelElf: registers the image (not copied;
  /// the caller keeps it alive) for all devices in the application's
  /// registry, or queues it until the initialization replays it there.
  /// On the initializing thread (a device library loading) it registers at
  /// once; the initialization then hands those images to the runtime's
  /// registry.
  void registerKernelElf(const void* image, std::uint64_t size, std::uint32_t scope);

  /// Called by the code-object registries for each managed-variable object
  /// of a registered image: the first defining one gets `size` bytes of
  /// managed memory, initialized from `initialBytes` when given; later
  /// definitions keep that memory (code 200 when they need more of it).
  void addManagedVariableInfo(std::uint32_t scope, std::string name, std::uint64_t size, bool defines,
                              const void* initialBytes, std::uint32_t declaringScope, std::int32_t ordinal);
  /// Body of __quorvaneRegisterManagedVariable: `hostAddress` (a
  /// pointer-sized host variable) receives the device address of the managed
  /// variable (scope, name) when the variables are set up.
  void registerManagedVariable(std::uint32_t scope, std::string name, const void* hostAddress);

  /// The stored initialization failure, null when initialization succeeded
  /// or has not run.
  const InitError* getInitError() const { return initError.load(std::memory_order_acquire); }

  /// The device of an ordinal; code 101 "Device ID %i is out of range (%lu
  /// devices)".
  Device* getDevice(int ordinal);
  /// The first enabled device; code 100 when there is none.
  int getDefaultDeviceIndex();
  /// The device's primary context, built on first use (and rebuilt when its
  /// last reset failed); marks it active.
  CUDAContext* getPrimaryContext(int ordinal);
  /// The device's internal context, for the runtime's own streams: built on
  /// first use (once, however many threads ask) and never reset or
  /// destroyed; marks it active. Code 101 as getDevice.
  CUDAContext* getInternalContext(int ordinal);
  /// Enables exactly the listed devices; code 101 "Device index is out of
  /// range." for a bad entry, leaving those before it enabled.
  void setValidDevices(const int* ordinals, std::uint64_t count);

  /// Set once the one-time initialization has run, successfully or not.
  std::atomic<std::uint8_t> initialized{0};
  /// VELDO_DETECT_LEAKS: object pools report leaks when destroyed.
  std::uint8_t detectLeaks = 0;
  /// Guards the initialization and the lazily created members.
  std::mutex mutex;
  /// Run from last to first when keepAlive is released; nothing releases it.
  std::vector<std::function<void()>> shutdownFunctions;
  std::shared_ptr<void> keepAlive;
  /// CUDA_GRAPHS_USE_NODE_PRIORITY, engaged when set.
  std::optional<bool> graphNodePriority;
  /// Device printf output; not owned.
  std::ostream* printfStream = nullptr;
  ErrorLog errorLog;
  /// veldo::ExceptionMode bits: 1 rethrow, 2 print.
  std::atomic<std::uint32_t> exceptionMode{0};
  /// CUDA_LAUNCH_BLOCKING: every enqueue waits for its work.
  std::uint8_t launchBlocking = 0;
  /// VELDO_AMD_XNACK.
  std::uint8_t xnack = 0;
  /// Owned; written at most once, by a failed initialization.
  std::atomic<InitError*> initError{nullptr};
  /// Created by the first getComputeCapabilityMap.
  std::unique_ptr<ComputeCapabilityMap> computeCapabilityMap;
  /// The GPUs in ordinal order; filled by the initialization, never changed
  /// afterwards, so read without a lock.
  std::vector<std::unique_ptr<Device>> devices;
  /// HSA agent handle of the first CPU agent.
  std::uint64_t hostAgent = 0;
  /// Ticks per second of the host agent's timestamps.
  std::uint64_t hostTimestampFrequency = 0;
  /// HSAKMT node of the first CPU node; host memory is allocated on it.
  std::uint32_t cpuKmtNode = 0;
  /// HSAKMT node of each device, by ordinal.
  std::vector<std::uint32_t> deviceKmtNodes;
  /// Every live CUDA context; contexts insert and remove themselves.
  std::set<CUDAContext*> contexts;
  /// Guards `contexts`: insertions, removals and the thread-exit walk.
  std::mutex contextsMutex;
  /// Which contexts reach which other contexts' memory; built with the
  /// library context, as contexts end their accesses until the process ends.
  std::unique_ptr<ContextPeerAccess> contextPeerAccess;

  /// A code object registered before the initialization.
  struct PendingCodeObject {
    std::uint32_t scope;
    std::uint64_t size;
    const void* image;
  };
  /// Replayed, in this order, by the initialization; guarded by `mutex`.
  std::vector<PendingCodeObject> pendingCodeObjects;

  struct ManagedVariable {
    struct Declaration {
      std::uint32_t scope;
      /// -1: every device.
      std::int32_t ordinal;
    };
    /// 0 until device code defines the variable.
    std::uint64_t address = 0;
    /// Bytes at `address`, from the first definition.
    std::uint64_t size = 0;
    /// Pointer-sized host variables that receive the address.
    std::vector<void*> hostShadows;
    std::vector<Declaration> declarations;
  };
  /// By (scope, name); guarded by managedVariablesMutex.
  std::map<std::pair<std::uint32_t, std::string>, ManagedVariable> managedVariables;
  /// Taken alone or inside a code-object registry's mutex, never around
  /// another lock.
  std::mutex managedVariablesMutex;

  /// Created by the initialization.
  std::unique_ptr<AllocationRegistry> allocationRegistry;
  /// The devices as the code-object registries see them.
  std::unique_ptr<RuntimeCodeEnvironment> codeObjectEnvironment;
  /// After the initialization: the device libraries' code objects.
  std::unique_ptr<CodeObjectRegistry> runtimeCodeObjects;
  /// The application's code objects; after the initialization a child of
  /// runtimeCodeObjects. Its counter hands out local scope ids.
  std::unique_ptr<CodeObjectRegistry> applicationCodeObjects;
  std::unique_ptr<KernelRegistry> kernelRegistry;
  std::unique_ptr<VariableRegistry> variableRegistry;
  /// The trap handlers HSA installed and ours in front of them; built with
  /// the context, since HSA's start already records into it.
  std::unique_ptr<TrapHandlerTable> trapHandlers;
  /// Started by the initialization, never stopped: the process's scheduler
  /// thread and the VELDO_COMPUTE_HOST_COUNT host queues it places host
  /// work on.
  std::vector<std::unique_ptr<Graph::HostQueue>> hostQueues;
  std::unique_ptr<Graph::Scheduler> scheduler;
  /// VELDO_PROFILE: created by the initialization, null when profiling is
  /// off. Shut down at exit but never freed, so that work completing on
  /// other threads meanwhile still finds it (it drops their records).
  Profiler* profiler = nullptr;
  /// The profile writer as the call frames see it; null when profiling is
  /// off and again from the exit on. The frames do not initialize, so they
  /// read it with acquire.
  std::atomic<ApiCallRecorder*> apiCallRecorder{nullptr};

private:
  friend LibraryContext* createLibraryContext() noexcept;
  LibraryContext();
  ~LibraryContext() = delete;

  /// The one-time start; throws on failure. Run only by get(true).
  void initialize();
  void runInitialization();
  /// The last initialization step: the code objects registered so far (the
  /// device libraries') become the runtime's registry, and the queued
  /// application code objects are registered into a new child of it.
  void handOverCodeObjects();
  void registerNow(const void* image, std::uint64_t size, std::uint32_t scope);
};

} // namespace quorvane
