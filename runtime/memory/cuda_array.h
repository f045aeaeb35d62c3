// CUDA arrays and mipmapped arrays: linear device memory with a recorded
// shape. Rows are padded to the architecture family's array pitch
// alignment and laid out slice after slice; a mipmapped array is one
// allocation holding every level, each level described by an array object.
//
// Handles are checked against the set of live objects before they are
// used, so a freed or foreign handle is an error rather than a stray read.
#pragma once

#include <cstdint>
#include <utility>

#include <driver_types.h>
#include <llvm/ADT/SmallVector.h>
#include <quorvane/export.h>

namespace quorvane {

struct IsaLimits;

/// How the memory behind an array is laid out; all zero for linear memory.
/// wordA and wordB are the width and height fields of the surface's
/// hardware descriptor (each the count minus one).
struct ArraySwizzle {
  std::uint8_t mode = 0;
  std::uint32_t wordA = 0;
  std::uint32_t wordB = 0;
  /// log2 of the element size rounded up to a power of two.
  std::uint8_t log2ElementSize = 0;
};

/// Where arrays take their memory from and give it back to.
class ArrayMemory {
public:
  virtual std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) = 0;
  virtual void free(std::uint64_t address) noexcept = 0;

protected:
  ~ArrayMemory() = default;
};

/// Creation flags the arrays accept: layered, cubemap, texture gather.
inline constexpr std::uint32_t arrayLayeredFlag = 1;
inline constexpr std::uint32_t arrayCubemapFlag = 4;
inline constexpr std::uint32_t arrayAcceptedFlags = 1 | 4 | 8;
inline constexpr std::uint32_t maxMipLevels = 16;

/// Bytes of one element: the channels' bit counts rounded up to bytes.
/// Code 1 for a negative channel size.
QUORVANE_EXPORT std::uint64_t elementSizeOf(const cudaChannelFormatDesc& format);

/// Row pitch, slice pitch and size of one array; code 1 when they wrap.
struct ArrayLayout {
  std::uint64_t pitch = 0;
  std::uint64_t slicePitch = 0;
  std::uint64_t size = 0;
};
QUORVANE_EXPORT ArrayLayout arrayLayout(const IsaLimits& limits, std::uint32_t flags, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t depth, std::uint64_t elementSize);

class QUORVANE_EXPORT CUDAArray {
public:
  CUDAArray() = default;
  /// Gives owned memory back.
  ~CUDAArray();
  CUDAArray(const CUDAArray&) = delete;
  CUDAArray& operator=(const CUDAArray&) = delete;
  CUDAArray(CUDAArray&& other) noexcept;

  /// Fills a new array and allocates its memory; code 801 for unsupported
  /// flags, the extent checks' errors, code 1 for sizes that wrap.
  void init(const IsaLimits& limits, ArrayMemory& memory, std::uint32_t flags, std::uint64_t width,
            std::uint64_t height, std::uint64_t depth, const cudaChannelFormatDesc& format);
  /// Code 1 with the failed rule's text.
  static void checkExtent(const IsaLimits& limits, std::uint32_t flags, std::uint64_t width, std::uint64_t height,
                          std::uint64_t depth);

  std::uint64_t elementSize() const { return elementSizeOf(format); }

  std::uint32_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  cudaChannelFormatDesc format{};
  std::uint64_t pitch = 0;
  std::uint64_t slicePitch = 0;
  ArraySwizzle swizzle;
  /// A level of a mipmapped array, which cannot be freed alone.
  std::uint8_t isMipLevel = 0;
  /// `address` is this array's allocation.
  std::uint8_t ownsMemory = 0;
  /// Describes a mapped graphics resource, whose unmapping ends it: no free
  /// of its handle is accepted.
  std::uint8_t ofGraphicsResource = 0;
  /// Where owned memory goes back to.
  ArrayMemory* memory = nullptr;
};

class QUORVANE_EXPORT MipmappedArray {
public:
  MipmappedArray() = default;
  /// Gives the one allocation back; the levels own nothing.
  ~MipmappedArray();
  MipmappedArray(const MipmappedArray&) = delete;
  MipmappedArray& operator=(const MipmappedArray&) = delete;

  /// Code 801 for unsupported flags, code 1 "numLevels out of range" and the
  /// extent checks of level 0.
  void init(const IsaLimits& limits, ArrayMemory& memory, std::uint32_t flags, std::uint64_t numLevels,
            std::uint64_t width, std::uint64_t height, std::uint64_t depth, const cudaChannelFormatDesc& format);

  std::uint32_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  cudaChannelFormatDesc format{};
  /// Bytes of the one allocation: every level of every layer or face.
  std::uint64_t size = 0;
  /// Level 0 first.
  llvm::SmallVector<CUDAArray, maxMipLevels> levels;
  ArrayMemory* memory = nullptr;
};

/// The live objects behind handles: registered by the creation entry points
/// once built (and again by a free that fails after taking the handle); the
/// levels of a mipmapped array are live arrays too.
QUORVANE_EXPORT void registerArray(const CUDAArray& array);
QUORVANE_EXPORT void registerMipmappedArray(const MipmappedArray& array);

template <class Object> class HandleUse;
using ArrayUse = HandleUse<CUDAArray>;
using MipmappedArrayUse = HandleUse<MipmappedArray>;

/// A hold on the object of a live handle; code 400 otherwise.
QUORVANE_EXPORT ArrayUse useArray(const void* handle);
QUORVANE_EXPORT MipmappedArrayUse useMipmappedArray(const void* handle);
QUORVANE_EXPORT void releaseUse(const CUDAArray* array) noexcept;
QUORVANE_EXPORT void releaseUse(const MipmappedArray* array) noexcept;

/// A call's hold on a live array or mipmapped array. A free of the handle
/// meanwhile makes new lookups fail at once but waits for the last hold
/// before the object and its memory go. Holds last one call and never span
/// user code, so that wait is short.
template <class Object> class HandleUse {
public:
  HandleUse() = default;
  HandleUse(HandleUse&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  HandleUse& operator=(HandleUse&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~HandleUse() { reset(); }

  const Object& operator*() const { return *object_; }
  const Object* operator->() const { return object_; }
  /// Null when the hold holds nothing.
  const Object* get() const { return object_; }

private:
  friend ArrayUse useArray(const void* handle);
  friend MipmappedArrayUse useMipmappedArray(const void* handle);
  explicit HandleUse(Object* object) : object_(object) {}
  void reset() noexcept {
    if (object_) releaseUse(std::exchange(object_, nullptr));
  }

  Object* object_ = nullptr;
};

/// Takes a handle for its destruction, at most once however many threads
/// try: lookups fail from the start, and the call returns once no hold on
/// the object (or on a level of a mipmapped array) is left. Code 400
/// "invalid array handle" for a handle that is not live, code 1 "cannot free
/// mip level array" for a level.
QUORVANE_EXPORT CUDAArray* takeArray(const void* handle);
QUORVANE_EXPORT MipmappedArray* takeMipmappedArray(const void* handle);
/// Ends the handle of an array its owner destroys itself (a mapped graphics
/// resource's): new lookups fail, and the call returns once no hold is left.
QUORVANE_EXPORT void unregisterArray(const CUDAArray& array) noexcept;

} // namespace quorvane
