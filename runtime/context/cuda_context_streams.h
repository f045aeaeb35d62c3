// The stream operations the context's registry uses.
//
// Contexts keep the registry of their streams (which stream belongs to which
// context, which are blocking, pending destruction, per-thread); the streams
// themselves are the engine's. The installed operations are the engine's
// streams; tests of the registry alone install stand-ins.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;
class Stream;

struct ContextStreamHooks {
  /// Runs what streams of `context` need before one is made (the device's
  /// set-up), outside the context's mutex; may be empty.
  void (*prepare)(CUDAContext& context) = nullptr;
  /// Constructs a stream on `context` (not yet registered).
  Stream* (*construct)(CUDAContext& context, bool blocking) = nullptr;
  /// Deletes a stream that the context has unregistered.
  void (*destroy)(Stream* stream) = nullptr;
  /// Sets the stream's link to the legacy default stream, under its work
  /// lock; null for none.
  void (*setLegacyLink)(Stream& stream, Stream* legacy) = nullptr;
  /// Ends any capture on the stream; true when its work is complete.
  bool (*finishAndCheckIdle)(Stream& stream) = nullptr;
  /// Whether the stream's work is complete.
  bool (*isIdle)(Stream& stream) = nullptr;
  /// Arranges for `context.destroyStream(&stream)` to run once the stream's
  /// work is done (a host node after its last event).
  void (*destroyAfterWork)(CUDAContext& context, Stream& stream) = nullptr;
  /// Waits for the completion events of every stream of `context` (collected
  /// under its mutex, waited for without it); throws the failure of their
  /// work.
  void (*synchronize)(CUDAContext& context) = nullptr;
};

/// The installed operations: the engine's streams unless a test installed
/// others.
QUORVANE_EXPORT const ContextStreamHooks& contextStreamHooks();
/// Installs other operations; returns the previous set.
QUORVANE_EXPORT ContextStreamHooks installContextStreamHooks(const ContextStreamHooks& hooks);

} // namespace quorvane
