#include "foundation/thread_state.h"

#include <new>

#include "foundation/capture_guard.h"
#include "foundation/thread_exit.h"

namespace quorvane {

constinit thread_local bool threadRunsInitialization = false;
constinit thread_local bool threadRunsDeviceSetUp = false;

namespace {

/// The record and its constructed flag.
struct ThreadStateSlot {
  bool constructed;
  alignas(ThreadState) unsigned char storage[sizeof(ThreadState)];
};

constinit thread_local ThreadStateSlot threadStateSlot{};

/// Every API call looks the record up; in a shared library the general
/// thread-local lookup is a call to __tls_get_addr. This one pointer sits in
/// the static TLS block instead (8 bytes, so also a library opened later finds
/// room for it) and makes the lookup one load.
constinit thread_local ThreadState* threadStatePointer
    __attribute__((tls_model("initial-exec"))) = nullptr;

void destroyThreadState(void* object) {
  auto* slot = static_cast<ThreadStateSlot*>(object);
  ThreadState* state = std::launder(reinterpret_cast<ThreadState*>(slot->storage));
  // A failure here ends the process (this runs from a noexcept handler).
  if (state->ownsPerThreadStreams) releasePerThreadStreams(pthread_self());
  if (state->captureCount.load(std::memory_order_relaxed) != 0) forgetCapturingThread(*state);
  threadStatePointer = nullptr;
  state->~ThreadState();
  slot->constructed = false;
}

[[gnu::noinline, gnu::cold]] ThreadState& constructThreadState() {
  ThreadStateSlot& slot = threadStateSlot;
  // After the exit handler ran (a call from a later thread-exit handler) the
  // record is built again and handed to a new exit handler.
  auto* state = new (slot.storage) ThreadState();
  slot.constructed = true;
  // Owned by this library, so it stays loaded until the handler has run.
  atThreadExit(destroyThreadState, &slot);
  threadStatePointer = state;
  return *state;
}

} // namespace

ThreadState& currentThreadState() {
  if (ThreadState* state = threadStatePointer) [[likely]]
    return *state;
  return constructThreadState();
}

ThreadState& ThreadState::get() { return currentThreadState(); }

} // namespace quorvane
