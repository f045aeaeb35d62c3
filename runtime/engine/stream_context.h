// What a stream needs of the context that owns it.
#pragma once

#include <cstdint>
#include <memory>

#include <llvm/ADT/SmallVector.h>

#include "engine/event.h"

namespace quorvane {

class Stream;

/// Implemented by the CUDA context, which sits above the engine. A stream
/// calls it only for the legacy-default-stream rule and for helper streams.
class StreamContext {
public:
  /// Appends the last event of every blocking stream of the context, each
  /// read under that stream's last-event lock, all under the context's mutex.
  virtual void collectBlockingStreamEvents(llvm::SmallVectorImpl<Graph::EventPtr>& events) = 0;
  /// A non-blocking stream on device `ordinal`, reserved while `owner` lives.
  virtual Stream* acquireHelperStreamOn(std::uint32_t ordinal, const std::shared_ptr<char>& owner) = 0;
  /// Whether synchronous copies and fills must wait for their stream
  /// (CU_CTX_SYNC_MEMOPS), read under the context's mutex.
  virtual bool syncsMemoryOperations() { return false; }

protected:
  ~StreamContext() = default;
};

} // namespace quorvane
