// Tells valgrind's thread checkers (helgrind and DRD) about synchronization
// they cannot see: locks built from an atomic and hand-offs through atomic
// flags, counters and signal values. Each macro is one client request: a few
// register operations when the program does not run under valgrind, and
// nothing at all when NVALGRIND or QUORVANE_NO_RACE_ANNOTATIONS (the build
// option QUORVANE_RACE_ANNOTATIONS off) is defined or the valgrind headers
// are missing.
#pragma once

#if !defined(NVALGRIND) && !defined(QUORVANE_NO_RACE_ANNOTATIONS) && __has_include(<valgrind/drd.h>) && __has_include(<valgrind/helgrind.h>)

// drd.h first: helgrind.h then redefines the generic annotation macros, which
// are not used here. The requests below name each tool's own numbers.
#include <cstdint>

#include <valgrind/drd.h>
#include <valgrind/helgrind.h>

// DRD answers helgrind's numbers for these, so one request serves both tools.
static_assert(int{VG_USERREQ__DRD_ANNOTATE_RWLOCK_CREATE} == int{_VG_USERREQ__HG_PTHREAD_RWLOCK_INIT_POST});
static_assert(int{VG_USERREQ__DRD_ANNOTATE_RWLOCK_DESTROY} == int{_VG_USERREQ__HG_PTHREAD_RWLOCK_DESTROY_PRE});
static_assert(int{VG_USERREQ__DRD_ANNOTATE_RWLOCK_ACQUIRED} == int{_VG_USERREQ__HG_PTHREAD_RWLOCK_ACQUIRED});
static_assert(int{VG_USERREQ__DRD_ANNOTATE_RWLOCK_RELEASED} == int{_VG_USERREQ__HG_PTHREAD_RWLOCK_RELEASED});
static_assert(int{VG_USERREQ__DRD_ANNOTATE_HAPPENS_BEFORE} == int{_VG_USERREQ__HG_USERSO_SEND_PRE});
static_assert(int{VG_USERREQ__DRD_ANNOTATE_HAPPENS_AFTER} == int{_VG_USERREQ__HG_USERSO_RECV_POST});

#define QUORVANE_RACE_REQUEST(request, first, second)                                                       \
  VALGRIND_DO_CLIENT_REQUEST_STMT(request, (first), (second), 0, 0, 0)

/// The checkers know a lock of ours by its address with the top bit set, a
/// key no pthread lock can have: libstdc++'s std::mutex never tells helgrind
/// that it is gone, and a lock made where one lay would take on its kind
/// (a mutex) and be reported as misused when it is released or destroyed.
#define QUORVANE_LOCK_KEY(lock) (reinterpret_cast<std::uintptr_t>(lock) | (std::uintptr_t{1} << 63))

/// An exclusive lock made of an atomic, at `lock`: created, taken (after the
/// atomic operation that took it), released (before the one that frees it)
/// and destroyed.
#define QUORVANE_LOCK_CREATED(lock) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_PTHREAD_RWLOCK_INIT_POST, QUORVANE_LOCK_KEY(lock), 0)
#define QUORVANE_LOCK_DESTROYED(lock) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_PTHREAD_RWLOCK_DESTROY_PRE, QUORVANE_LOCK_KEY(lock), 0)
#define QUORVANE_LOCK_ACQUIRED(lock) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_PTHREAD_RWLOCK_ACQUIRED, QUORVANE_LOCK_KEY(lock), 1)
#define QUORVANE_LOCK_RELEASED(lock) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_PTHREAD_RWLOCK_RELEASED, QUORVANE_LOCK_KEY(lock), 1)
/// The same lock taken and released shared (its read side).
#define QUORVANE_SHARED_LOCK_ACQUIRED(lock) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_PTHREAD_RWLOCK_ACQUIRED, QUORVANE_LOCK_KEY(lock), 0)
#define QUORVANE_SHARED_LOCK_RELEASED(lock) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_PTHREAD_RWLOCK_RELEASED, QUORVANE_LOCK_KEY(lock), 0)

/// A release/acquire hand-off keyed by an address: everything a thread did
/// before HAPPENS_BEFORE(key) is ordered before whatever a thread does after
/// a later HAPPENS_AFTER(key). Put BEFORE just ahead of the releasing store
/// and AFTER just behind the acquiring load that saw it.
#define QUORVANE_HAPPENS_BEFORE(key) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_USERSO_SEND_PRE, key, 0)
#define QUORVANE_HAPPENS_AFTER(key) QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_USERSO_RECV_POST, key, 0)

/// Accesses to [address, address + size) are not checked: only for atomics
/// that carry no data of their own (a lock's byte, a wake-up hint, a
/// statistics counter), whose racing accesses are the point.
#define QUORVANE_ATOMIC_ONLY(address, size)                                                                 \
  do {                                                                                                      \
    QUORVANE_RACE_REQUEST(_VG_USERREQ__HG_ARANGE_MAKE_UNTRACKED, address, size);                           \
    QUORVANE_RACE_REQUEST(VG_USERREQ__DRD_START_SUPPRESSION, address, size);                               \
  } while (0)

#else

#define QUORVANE_LOCK_CREATED(lock) ((void)(lock))
#define QUORVANE_LOCK_DESTROYED(lock) ((void)(lock))
#define QUORVANE_LOCK_ACQUIRED(lock) ((void)(lock))
#define QUORVANE_LOCK_RELEASED(lock) ((void)(lock))
#define QUORVANE_SHARED_LOCK_ACQUIRED(lock) ((void)(lock))
#define QUORVANE_SHARED_LOCK_RELEASED(lock) ((void)(lock))
#define QUORVANE_HAPPENS_BEFORE(key) ((void)(key))
#define QUORVANE_HAPPENS_AFTER(key) ((void)(key))
#define QUORVANE_ATOMIC_ONLY(address, size) ((void)(address), (void)(size))

#endif

/// The same for one object (a std::atomic member).
#define QUORVANE_ATOMIC_OBJECT(object) QUORVANE_ATOMIC_ONLY(&(object), sizeof(object))
