// Keeps a context object whole while a call uses it.
//
// Each thread publishes the contexts its running calls use in slots of its
// own. A destroy first removes the context from the live set and advances
// the context epoch, then waits until no other thread's slot names it, and
// only then tears it down. A user publishes its slot before it checks that
// the context is live (the thread's epoch, or the live set), so either it
// sees the destroy and refuses the context, or the destroyer sees the slot
// and waits for the call to end. The fast path is a store to the thread's
// own cache line and the epoch load the thread already makes.
#pragma once

#include <atomic>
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

  /// Publishes another context in the same slot.
  void reset(CUDAContext* candidate);
  CUDAContext* get() const { return context_; }
  CUDAContext* operator->() const { return context_; }

private:
  std::atomic<const CUDAContext*>* slot_;
  CUDAContext* context_;
};

/// Returns once no thread other than the caller uses `context`. The context
/// must no longer be in the live set, so no new use can begin.
void waitForContextUsers(const CUDAContext* context) noexcept;

} // namespace quorvane
