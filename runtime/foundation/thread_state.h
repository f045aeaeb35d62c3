// Per-thread state of the runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <pthread.h>

#include <llvm/ADT/SmallVector.h>

#include <driver_types.h>
#include <quorvane/export.h>
#include <veldo/exception.h>

namespace quorvane {

class CUDAContext;
class GlContext;
class Stream;

/// Set while this thread runs the library context's one-time initialization,
/// so that calls it makes into the runtime (device-library registration,
/// accessors) neither wait for nor start it again.
extern constinit thread_local bool threadRunsInitialization;
/// Set while this thread runs a device's lazy set-up.
extern constinit thread_local bool threadRunsDeviceSetUp;

/// Thread exit: destroys the thread's per-thread streams in every live
/// context, walking the set under its lock. Declared here for the thread's
/// exit handler and defined with the contexts, which own those streams.
void releasePerThreadStreams(pthread_t thread);

/// The state of one application thread; touched only by that thread.
class QUORVANE_EXPORT ThreadState {
public:
  /// One entry of the driver API's context stack.
  struct ContextStackEntry {
    std::uint8_t valid;
    CUDAContext* context;
    /// The context's serial when the entry was made; tells a destroyed
    /// context from a later one at the same address.
    std::uint64_t serial = 0;
  };

  /// Capture modes of the stream-capture API.
  enum CaptureMode : std::uint32_t { CaptureGlobal = 0, CaptureThreadLocal = 1, CaptureRelaxed = 2 };

  /// The calling thread's record, constructed on its first use; destroyed
  /// when the thread ends (the library stays loaded until then).
  static ThreadState& get();

  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  void pushContext(bool valid, CUDAContext* context);
  /// Body of the set-device entry point: the device's primary context becomes
  /// the cached primary and the current context.
  void setDevice(int ordinal);
  /// This thread's per-thread default stream in the current context, created
  /// on first use.
  Stream* getPerThreadStream();

  llvm::SmallVector<ContextStackEntry, 3> contextStack;
  /// Set explicitly by the context entry points or set-device; null when none.
  CUDAContext* currentContext = nullptr;
  /// The primary context used while no context is current.
  CUDAContext* cachedPrimaryContext = nullptr;
  /// This thread's per-thread default stream in the context last used for it.
  Stream* perThreadStream = nullptr;
  std::uint8_t ownsPerThreadStreams = 0;
  /// The outermost running shared-frame call; null outside calls.
  const char* apiName = nullptr;
  /// 1 runtime API, 0 driver API: the flavour of the last outermost call.
  std::uint8_t apiFlavour = 0;
  /// The last failed runtime-API call; code 0 when none.
  veldo::ErrorCodeException<cudaError> lastError;
  std::uint32_t captureMode = CaptureGlobal;
  /// Thread-local-mode captures this thread has begun and not ended; a
  /// capture ended on another thread gives its count back from there.
  std::atomic<std::uint32_t> captureCount = 0;
  /// The context epoch at which the context pointers above were last checked
  /// (cuda_context_registry.h).
  std::uint64_t contextEpoch = 0;
  /// The GL context this thread's graphics interop calls attached to; shared
  /// with the interop objects registered through it.
  std::shared_ptr<GlContext> glContext;
};

/// ThreadState::get for the runtime's own hot paths: a direct call, where the
/// exported get() is reached through the PLT.
ThreadState& currentThreadState();

} // namespace quorvane
