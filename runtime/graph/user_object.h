// User objects: an application resource whose destroy callback runs when the
// last reference goes, whether the application, a graph or an executable
// graph held it.
#pragma once

#include <quorvane/export.h>

#include <atomic>
#include <cstdint>

#include <llvm/ADT/DenseMap.h>

#include "foundation/handle_store.h"

namespace quorvane {

/// The object behind user-object handles. Freed by the release that drops
/// the last reference, on whichever thread makes it.
class QUORVANE_EXPORT UserObject : public HandleObject<HandleKind::userObject> {
public:
  using DestroyFunction = void (*)(void*);

  /// Code 1 "initial refcount was zero" for a count of 0.
  static UserObject* create(void* pointer, DestroyFunction destroy, std::uint32_t initialCount);

  void retain(std::uint32_t count) noexcept { references.fetch_add(count, std::memory_order_relaxed); }
  /// Drops `count` references; at zero runs the callback and frees the
  /// object. Releasing more than the object holds is refused with code 1 and
  /// changes nothing (a wrapped count would leak the object silently).
  void release(std::uint32_t count);
  std::uint32_t getReferences() const noexcept { return references.load(std::memory_order_acquire); }

private:
  UserObject(void* pointer, DestroyFunction destroy, std::uint32_t count)
      : pointer(pointer), destroy(destroy), references(count) {}

  void* pointer;
  DestroyFunction destroy;
  std::atomic<std::uint32_t> references;
};

/// How many references one owner (a graph or an executable graph) holds on
/// each user object. A count of 0 is never kept. Changed only under the
/// owner's serialisation; the objects' own counts are atomic.
class QUORVANE_EXPORT UserObjectReferences {
public:
  UserObjectReferences() = default;
  UserObjectReferences(const UserObjectReferences&) = delete;
  UserObjectReferences& operator=(const UserObjectReferences&) = delete;
  ~UserObjectReferences() { releaseAll(); }

  /// Adds `count` to this owner's references; unless `move`, also to the
  /// object's (with `move` the caller's references become the owner's).
  void retain(UserObject& object, std::uint32_t count, bool move);
  /// Releases `count` of this owner's references. More than the owner holds
  /// is refused with code 1 before anything changes.
  void release(UserObject& object, std::uint32_t count);
  /// Takes, for every entry of `other`, as many new references as it holds.
  void retainAllOf(const UserObjectReferences& other);
  /// Releases every reference held and empties the map.
  void releaseAll() noexcept;

  std::uint32_t countOf(const UserObject& object) const;
  bool empty() const noexcept { return counts.empty(); }

private:
  llvm::DenseMap<UserObject*, std::uint32_t> counts;
};

} // namespace quorvane
