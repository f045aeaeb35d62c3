// Keeps a context object whole while a call uses it.
//
// Each thread publishes the contexts its running calls use in slots of its
// own: scoped uses (ContextUse) and uses for the rest of the call (pins,
// call_pins.h). A destroy first claims the context and removes it from the
// live set, advancing the context epoch; a reset claims it; then either
// waits until no other thread publishes it, and only then tears it down. A
// user publishes before it checks the context (the thread's epoch, the live
// set, the claim), so either it sees the destroy or reset and refuses the
// context, or the thread that tears down sees it and waits for the call to
// end. The fast path is a store to the thread's own cache line and the loads
// the thread already makes.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;
class ThreadState;

class QUORVANE_EXPORT ContextUse {
public:
  /// Publishes `candidate` (may be null) in a free slot of the calling
  /// thread; the caller then checks it is live and resets or drops the use
  /// when it is not.
  explicit ContextUse(CUDAContext* candidate);
  ContextUse(ContextUse&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}
  ContextUse& operator=(ContextUse&&) = delete;
  ContextUse(const ContextUse&) = delete;
  ~ContextUse();

  /// The calling thread's context (currentContextOf), held for the scope.
  static ContextUse current(ThreadState& state);
  /// A context handle the application passed in, held for the scope; code
  /// 201 when it names no live context.
  static ContextUse live(CUDAContext* handle);
  /// `context` held for the scope while it is the live context object with
  /// `serial` and no other thread tears it down; else a use of nothing
  /// (get() is null).
  static ContextUse ifLive(CUDAContext* context, std::uint64_t serial);

  /// Publishes another context in the same slot.
  void reset(CUDAContext* candidate);
  /// Ends the use before the scope does.
  void release() noexcept;
  CUDAContext* get() const { return context_; }
  CUDAContext* operator->() const { return context_; }

private:
  /// Releases the use, then throws the refusal of a context being torn down.
  [[noreturn]] void refuse(std::uint8_t claim);

  std::atomic<const CUDAContext*>* slot_;
  CUDAContext* context_;
};

/// Code 201: a context handle names no live context.
[[noreturn, gnu::cold]] QUORVANE_EXPORT void refuseContextHandle();

/// Returns once no thread other than the caller uses `context`. The context
/// must be claimed (destroyed or reset), so that no new use can begin.
void waitForContextUsers(const CUDAContext* context) noexcept;

/// Pins `context` for the rest of the calling entry point; refused (code 201
/// when another thread destroys it, 709 when it resets it) otherwise.
QUORVANE_EXPORT void useContextForCall(CUDAContext& context);
/// The calling thread's context, pinned for the rest of the entry point.
QUORVANE_EXPORT CUDAContext& currentContextForCall(ThreadState& state);

/// The calling thread destroys or resets `context` while this lives: its
/// own uses of the context are not refused.
class ContextTeardownScope {
public:
  explicit ContextTeardownScope(const CUDAContext* context) noexcept;
  ~ContextTeardownScope();
  ContextTeardownScope(const ContextTeardownScope&) = delete;
  ContextTeardownScope& operator=(const ContextTeardownScope&) = delete;

private:
  const CUDAContext* previous;
};

} // namespace quorvane
