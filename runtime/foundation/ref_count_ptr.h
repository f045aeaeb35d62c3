#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "foundation/race_annotations.h"

namespace quorvane {

/// Tag for adopting a reference that the caller already owns.
struct AdoptReference {
  explicit AdoptReference() = default;
};
inline constexpr AdoptReference adoptReference{};

/// Drops one reference to `object`; true when it was the last one. What any
/// holder did through its reference happens before the last holder's work
/// (valgrind's thread checkers are told so: they cannot see the counter).
template <class T>
bool dropReference(T& object) noexcept {
  QUORVANE_HAPPENS_BEFORE(&object.refCount);
  if (object.refCount.fetch_sub(1) != 1) return false;
  QUORVANE_HAPPENS_AFTER(&object.refCount);
  return true;
}

/// An intrusive reference-counted pointer. T carries an atomic u64 `refCount`;
/// when the last reference goes, `Deleter` gets the object back (for pooled
/// objects it returns them to their pool instead of freeing them). Counting is
/// sequentially consistent so the last releaser on any thread sees every
/// write made through earlier references.
template <class T, class Deleter>
class RefCountPtr {
public:
  RefCountPtr() noexcept = default;
  RefCountPtr(std::nullptr_t) noexcept {}

  /// Takes over one reference that the caller holds on `object`.
  RefCountPtr(T* object, AdoptReference) noexcept : object(object) {}

  /// Adds a reference to `object`.
  explicit RefCountPtr(T* object) noexcept : object(object) { retain(); }

  RefCountPtr(const RefCountPtr& other) noexcept : object(other.object) { retain(); }
  RefCountPtr(RefCountPtr&& other) noexcept : object(std::exchange(other.object, nullptr)) {}

  RefCountPtr& operator=(const RefCountPtr& other) noexcept {
    RefCountPtr(other).swap(*this);
    return *this;
  }
  RefCountPtr& operator=(RefCountPtr&& other) noexcept {
    RefCountPtr(std::move(other)).swap(*this);
    return *this;
  }
  RefCountPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  /// A deleter that throws ends the process: releases run in destructors
  /// and on the scheduler thread, where nobody could handle it.
  ~RefCountPtr() { reset(); }

  /// Inline up to the count: most resets on hot paths find the pointer
  /// empty or the object still held elsewhere, and the deleter (a pool's
  /// put, with its locks) would otherwise keep every caller from inlining it.
  void reset() noexcept {
    if (T* old = std::exchange(object, nullptr))
      if (dropReference(*old)) destroy(old);
  }

  /// Gives up the reference without releasing it; the caller now owns it.
  [[nodiscard]] T* detach() noexcept { return std::exchange(object, nullptr); }

  void swap(RefCountPtr& other) noexcept { std::swap(object, other.object); }

  T* get() const noexcept { return object; }
  T* operator->() const noexcept { return object; }
  T& operator*() const noexcept { return *object; }
  explicit operator bool() const noexcept { return object != nullptr; }

  friend bool operator==(const RefCountPtr& a, const RefCountPtr& b) noexcept {
    return a.object == b.object;
  }
  friend bool operator==(const RefCountPtr& a, std::nullptr_t) noexcept {
    return a.object == nullptr;
  }

private:
  [[gnu::noinline]] static void destroy(T* old) noexcept { Deleter{}(old); }

  void retain() noexcept {
    if (object) object->refCount.fetch_add(1);
  }

  T* object = nullptr;
};

} // namespace quorvane
