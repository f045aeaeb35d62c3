// The runtime's one process-wide object.
//
// Created while libquorvane loads and never destroyed. The sibling libraries
// call get() and read some members (the exception mode above all) directly,
// so the layout is part of the exported interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include <driver_types.h>
#include <quorvane/compute_capability_map.h>
#include <quorvane/error_log.h>
#include <quorvane/export.h>
#include <veldo/exception.h>

namespace quorvane {

class Device;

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

  /// The stored initialization failure, null when initialization succeeded
  /// or has not run.
  const InitError* getInitError() const { return initError.load(std::memory_order_acquire); }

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

private:
  friend LibraryContext* createLibraryContext() noexcept;
  LibraryContext();
  ~LibraryContext() = delete;

  /// The one-time start; throws on failure. Run only by get(true).
  void initialize();
  void runInitialization();
};

} // namespace quorvane
