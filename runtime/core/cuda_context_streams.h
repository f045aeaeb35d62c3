// The stream operations a context needs, provided by the execution engine.
//
// Contexts keep the registry of their streams (which stream belongs to which
// context, which are blocking, pending destruction, per-thread); the streams
// themselves are the engine's. Until the engine installs its operations the
// hooks are empty and every operation that would create or wait for a stream
// fails with 801; a context without streams has nothing to wait for.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;
class Stream;

struct ContextStreamHooks {
  /// Constructs a stream on `context` (not yet registered).
  Stream* (*construct)(CUDAContext& context) = nullptr;
  /// Deletes a stream that the context has unregistered.
  void (*destroy)(Stream* stream) = nullptr;
  /// Sets the stream's link to the legacy default stream, under its work
  /// lock; null for none.
  void (*setLegacyLink)(Stream& stream, Stream* legacy) = nullptr;
  /// Ends any capture on the stream; true when its last event is complete.
  bool (*finishAndCheckIdle)(Stream& stream) = nullptr;
  /// Whether the stream's last event is complete.
  bool (*isIdle)(Stream& stream) = nullptr;
  /// Arranges for `context.destroyStream(&stream)` to run once the stream's
  /// work is done (a host node after its last event).
  void (*destroyAfterWork)(CUDAContext& context, Stream& stream) = nullptr;
  /// Waits for the completion events of every stream of `context` (collected
  /// under its mutex, waited for without it).
  void (*synchronize)(CUDAContext& context) = nullptr;
};

/// The installed operations; all empty until the engine installs them.
QUORVANE_EXPORT const ContextStreamHooks& contextStreamHooks();
/// Installs the engine's operations; returns the previous set.
QUORVANE_EXPORT ContextStreamHooks installContextStreamHooks(const ContextStreamHooks& hooks);

} // namespace quorvane
