// Type-stable storage for the objects behind API handles, and the check that
// tells a live handle of one kind from anything else an application passes.
//
// Every handle object sits in a slot of one arena that is reserved once and
// never unmapped. The word just before the object is its tag: while the
// object lives it holds the object's own address mixed with the key of its
// kind, in the low 48 bits, under a generation in the high 16 bits; once the
// object is destroyed (or its handle retired) the low bits are 0. Slots are
// carved from chunks that belong to one kind and one slot size for good, so
// a freed slot is only ever reused by an object of the same kind, and the
// word before a stale handle is always a tag.
//
// So a handle is checked with two loads, a few compares and the load of its
// tag: it must lie in the committed part of the arena (then its tag can be
// read whatever it points at) and its tag must be live for its kind. Another
// kind's object, the inside of an object, heap or stack memory and garbage
// all fail: no object stores its own address mixed with a kind's key.
//
// Freed slots are reused oldest first, and only once many of them are free,
// so a destroyed handle stays refused through many destroy and create rounds
// of its kind. Once its slot is reused, a stale pointer handle names the new
// object; handles that carry the generation in their value (allocation
// handles) are refused also then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include <quorvane/export.h>

namespace quorvane {

/// The kinds of object that API handles name.
enum class HandleKind : std::uint8_t {
  stream = 1,
  event,
  graph,
  graphNode,
  executableGraph,
  userObject,
  module,
  linkState,
  allocationHandle,
  memoryPool,
  resourceDescriptor,
  graphicsResource,
  /// Kept by the tools-extension library, which links this one.
  nvtxDomain,
  textureReference,
  /// A runtime-compilation program (libquorvane_rtc's nvrtcProgram).
  rtcProgram,
};

namespace handle_store {

/// The arena: offsets [headerBytes, headerBytes + objectLimit) from `base`
/// hold readable slots for the rest of the process; the limit only grows.
struct Arena {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::uintptr_t> objectLimit{0};
};
QUORVANE_EXPORT extern Arena arena;

/// Each object is preceded by its slot's pool number and its tag.
inline constexpr std::uintptr_t headerBytes = 16;
inline constexpr unsigned generationShift = 48;
inline constexpr std::uint64_t addressMask = (std::uint64_t{1} << generationShift) - 1;

/// Bit 47 is set: application addresses lie below 2^47, so a live tag's low
/// bits are never 0, the value of a dead tag.
constexpr std::uint64_t keyOf(HandleKind kind) {
  return 0x8000'0000'0000 | ((static_cast<std::uint64_t>(kind) * 0x9E37'79B9'7F4A'7C15) & 0x7FFF'FFFF'FFF8);
}

constexpr std::uint64_t liveTag(std::uintptr_t object, HandleKind kind, std::uint64_t generation) {
  return ((object ^ keyOf(kind)) & addressMask) | (generation << generationShift);
}

/// The tag word of `object`, when the arena holds the word before it.
inline std::atomic<std::uint64_t>* findTag(std::uintptr_t object) noexcept {
  const std::uintptr_t base = arena.base.load(std::memory_order_relaxed);
  if (object - base - headerBytes >= arena.objectLimit.load(std::memory_order_acquire) || (object & 7))
    return nullptr;
  return reinterpret_cast<std::atomic<std::uint64_t>*>(object - 8);
}

} // namespace handle_store

/// Whether `handle` names a live object of `kind`. Never reads outside the
/// arena, whatever `handle` is.
inline bool isLiveHandle(const void* handle, HandleKind kind) noexcept {
  const auto object = reinterpret_cast<std::uintptr_t>(handle);
  const std::atomic<std::uint64_t>* tag = handle_store::findTag(object);
  return tag && ((tag->load(std::memory_order_acquire) ^ handle_store::liveTag(object, kind, 0)) &
                 handle_store::addressMask) == 0;
}

/// The same for a handle value that carries its object's generation above
/// its address (handleValue): a slot reused since is refused too.
inline bool isLiveHandleValue(std::uint64_t value, HandleKind kind) noexcept {
  const std::uintptr_t object = value & handle_store::addressMask;
  const std::atomic<std::uint64_t>* tag = handle_store::findTag(object);
  return tag && tag->load(std::memory_order_acquire) ==
                    handle_store::liveTag(object, kind, value >> handle_store::generationShift);
}

/// The value naming a live `object` with its generation.
inline std::uint64_t handleValue(const void* object) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(object);
  const std::uint64_t tag = reinterpret_cast<const std::atomic<std::uint64_t>*>(address - 8)->load(
      std::memory_order_relaxed);
  return address | (tag & ~handle_store::addressMask);
}

/// Storage for a new object of `kind`; its handles are live from now until
/// freeHandleObject or retireHandle. Code 2 when the arena is full.
QUORVANE_EXPORT void* allocateHandleObject(HandleKind kind, std::size_t size, std::size_t alignment);
/// Clears the tag and keeps the slot for the next object of its kind and size.
QUORVANE_EXPORT void freeHandleObject(void* object) noexcept;
/// Makes the next object of the kind and size of `object`, a destroyed
/// object whose slot has not been reused, take that slot, ahead of the
/// quarantine: how a test makes a stale handle name a new object at once.
/// False, and nothing changes, when the slot is not a free one or its pool
/// already keeps another for its next object.
QUORVANE_EXPORT bool reuseFreedSlotNext(const void* object) noexcept;
/// Refuses the handles of a live `object` from now on, while the object
/// itself lives on. Only the first of several callers gets true: it owns the
/// object's destruction.
QUORVANE_EXPORT bool retireHandle(const void* object, HandleKind kind) noexcept;

/// Puts the objects of a class, and of the classes derived from it, in the
/// handle arena as objects of `kind`: `new` and `delete` take and free slots.
template <HandleKind kind> struct HandleObject {
  static constexpr HandleKind handleKind = kind;

  static void* operator new(std::size_t size) {
    return allocateHandleObject(kind, size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  }
  static void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateHandleObject(kind, size, static_cast<std::size_t>(alignment));
  }
  static void operator delete(void* object) noexcept { freeHandleObject(object); }
  static void operator delete(void* object, std::align_val_t) noexcept { freeHandleObject(object); }
};

/// The object of class `T` that `handle` names, or null when it names no
/// live one.
template <class T> T* liveHandleObject(const void* handle) noexcept {
  return isLiveHandle(handle, T::handleKind) ? static_cast<T*>(const_cast<void*>(handle)) : nullptr;
}

/// Code 400 "`<argument>` is not a live <kind>".
[[noreturn]] QUORVANE_EXPORT void refuseHandle(const char* argument, HandleKind kind);

/// The object of class `T` that `handle` names; a handle that names no live
/// one (null included) is refused with code 400 naming `argument`.
template <class T> T& checkHandle(const void* handle, const char* argument) {
  if (T* object = liveHandleObject<T>(handle)) [[likely]]
    return *object;
  refuseHandle(argument, T::handleKind);
}

} // namespace quorvane
