/*
 * Keeps two reference counts for user objects: the object's own atomic total and, for each owner,
 * a map of how many of those references it holds. Owners change both through retain and release,
 * and the object release that reaches zero runs the callback and deletes the object.
 */
#include "graph/user_object.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

namespace quorvane {

UserObject* UserObject::create(void* pointer, DestroyFunction destroy, std::uint32_t initialCount) {
  if (initialCount == 0) throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "initial refcount was zero");
  return new UserObject(pointer, destroy, initialCount);
}

void UserObject::release(std::uint32_t count) {
  std::uint32_t held = references.load(std::memory_order_relaxed);
  // A failed compare-exchange reloads `held`, so the over-release check runs again on the current
  // count; held 3 and count 5 throws with nothing changed.
  do {
    if (count > held)
      throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue,
                                                 "Cannot release %u references of a user object that holds %u",
                                                 count, held);
  } while (!references.compare_exchange_weak(held, held - count, std::memory_order_acq_rel));
  // Only the release that takes the count from exactly `count` to zero frees the object; a release
  // of 0 returns even when nothing is held.
  if (held != count || count == 0) return;
  if (destroy) destroy(pointer);
  delete this;
}

void UserObjectReferences::retain(UserObject& object, std::uint32_t count, bool move) {
  if (count == 0) return;
  if (!move) object.retain(count);
  // With `move` only the owner's map grows, because the object already counts those references.
  counts[&object] += count;
}

void UserObjectReferences::release(UserObject& object, std::uint32_t count) {
  auto entry = counts.find(&object);
  std::uint32_t held = entry == counts.end() ? 0 : entry->second;
  if (count > held)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue,
                                               "Cannot release %u references of a user object from a graph "
                                               "that holds %u",
                                               count, held);
  if (count == 0) return;
  // The map's entry goes first: the object may be freed by its release.
  if (held == count)
    counts.erase(entry);
  else
    entry->second -= count;
  object.release(count);
}

void UserObjectReferences::retainAllOf(const UserObjectReferences& other) {
  for (const auto& [object, count] : other.counts)
    retain(*object, count, false);
}

void UserObjectReferences::releaseAll() noexcept {
  // The map is emptied before any release, so the owner keeps no entry for an object that one of
  // these releases frees.
  auto entries = std::move(counts);
  counts.clear();
  for (const auto& [object, count] : entries) {
    // The owner's counts are part of the object's, so this cannot be refused.
    try {
      object->release(count);
    } catch (...) {
    }
  }
}

std::uint32_t UserObjectReferences::countOf(const UserObject& object) const {
  return counts.lookup(const_cast<UserObject*>(&object));
}

} // namespace quorvane
