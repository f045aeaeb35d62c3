// The set of live contexts and the checks that keep threads from using a
// destroyed one.
//
// Threads cache context pointers (stack entries, current and primary
// context) and their per-thread stream. Every destruction of a context, and
// every teardown of a context's streams, advances the context epoch; a thread
// whose cached epoch differs checks its pointers against the live set (under
// the set's lock) before using them. The fast path is one atomic load. A
// destroy leaves the set before the context is torn down and waits for the
// calls still using it (context_use.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;
class ThreadState;

/// Advanced by every context destruction and stream teardown.
QUORVANE_EXPORT extern std::atomic<std::uint64_t> contextEpoch;

void registerContext(CUDAContext& context);
void unregisterContext(CUDAContext& context);
/// A new serial for a context object.
std::uint64_t nextContextSerial();

/// Whether `context` is a live context object (with that serial, when not 0).
QUORVANE_EXPORT bool isLiveContext(const CUDAContext* context, std::uint64_t serial = 0);

/// What a destroy finds: the context is claimed (its `resetting` flag set
/// by this call), is no live context, is a primary context, or is already
/// being destroyed. Decided under the set's lock, so two destroys of one
/// handle never both read or free it. With `claim` false only checks.
enum class DestroyClaim { Claimed, NotLive, Primary, AlreadyClaimed };
QUORVANE_EXPORT DestroyClaim claimForDestruction(CUDAContext* context, bool claim);

/// Marks destroyed contexts in the thread's stack invalid and forgets its
/// per-thread stream; run when the epoch moved.
void revalidateThreadContexts(ThreadState& state);

/// Whether the thread's current context has been destroyed (its object may
/// be freed), after revalidating the thread's pointers when the epoch moved.
/// A call publishes its candidate before asking, so a destroy it does not
/// see here waits for the call (context_use.h).
bool currentContextDestroyed(ThreadState& state);

/// The context an API call acts on (current, cached primary while active,
/// else the default device's primary context), held for the runtime when
/// it is a primary context and a runtime-API call runs (primary_context.h).
/// Code 201 when the thread's current context has been destroyed; the stored
/// failure of the initialization when it failed. Calls that go on to use the
/// context hold it through ContextUse::current (context_use.h), which calls
/// this.
QUORVANE_EXPORT CUDAContext* currentContextOf(ThreadState& state);

/// Code 201 "The current context has been destroyed".
[[noreturn, gnu::cold]] void throwDestroyedCurrent();

} // namespace quorvane
