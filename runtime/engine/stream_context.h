// What a stream needs of the context that owns it.
#pragma once

#include <cstdint>
#include <memory>

#include <llvm/ADT/SmallVector.h>

#include "engine/event.h"
#include "engine/trap_sources.h"

namespace quorvane {

class CUDAContext;
class Stream;

/// Implemented by the CUDA context, which sits above the engine. A stream
/// calls it for the legacy-default-stream rule, for helper streams and for
/// the failures kernels flag in the context.
class StreamContext {
public:
  /// Appends the last event of every blocking stream of the context, each
  /// read under that stream's last-event lock, all under the context's mutex.
  virtual void collectBlockingStreamEvents(llvm::SmallVectorImpl<Graph::EventPtr>& events) = 0;
  /// A non-blocking stream on device `ordinal`, reserved while `owner` lives
  /// and kept at least that long: no reset or destroy of a context ends it.
  virtual Stream* acquireHelperStreamOn(std::uint32_t ordinal, const std::shared_ptr<char>& owner) = 0;
  /// The legacy default stream that orders the work on memory of device
  /// `ordinal`, another device than the context's: that of the context the
  /// memory was allocated in (`memoryContext`, may be null) when it is one
  /// of that device's, else that of the device's primary context.
  virtual Stream* legacyStreamFor(CUDAContext* memoryContext, std::uint32_t ordinal) = 0;
  /// Throws, once, the failure a kernel of the context raised through the
  /// context's trap flags (a trap or a failed assertion), which completes
  /// its dispatch like any other.
  virtual void checkDeviceTraps() {}
  /// The context as the source of its kernels' traps, for waits made on
  /// other contexts (none for a context that flags none).
  virtual TrapSource trapSource() { return {}; }
  /// Whether synchronous copies and fills must wait for their stream
  /// (CU_CTX_SYNC_MEMOPS), read under the context's mutex.
  virtual bool syncsMemoryOperations() { return false; }

protected:
  ~StreamContext() = default;
};

} // namespace quorvane
