// The interface through which libquorvane reaches a GPU architecture's
// device library.
//
// Every device library file (libquorvane_<agent name>.so) exports one
// statically constructed object derived from this class under the C name
// `__quorvane_device_library_object`. The runtime binds it while it
// initializes and keeps the pointer for the life of the process; it never
// deletes the object. The slot order of the virtual operations is part of the
// contract between the runtime and the library files.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

class Stream;
class Device;
/// The dispatch that a launcher built; defined with the stream's launch path.
struct KernelLaunchNode;
/// Where a launch's kernel-argument record lives: 0 in the stream's pools,
/// 1 in a buffer owned by the launch (graph nodes).
enum class KernelArgsLoc : std::uint32_t;
/// The 8-bit swizzle mode of a tiled surface.
using AmdSwizzleMode = std::uint8_t;

/// Raw device machine code of an architecture's trap handler.
struct TrapHandlerCode {
  const void* code;
  std::uint64_t size;
};

/// No data members: a library's object is constant-initialized, so it is
/// usable before any initializer of its library has run.
class QUORVANE_EXPORT DeviceLibraryBase {
public:
  constexpr DeviceLibraryBase() noexcept = default;
  DeviceLibraryBase(const DeviceLibraryBase&) = delete;
  DeviceLibraryBase& operator=(const DeviceLibraryBase&) = delete;

  virtual ~DeviceLibraryBase();

  /// Copies `width` bytes x `height` rows x `depth` slices.
  virtual KernelLaunchNode copyMemory(Stream& stream, KernelArgsLoc argsLoc, void* dst,
                                      const void* src, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t depth, std::uint64_t dstPitch,
                                      std::uint64_t srcPitch, std::uint64_t dstSlicePitch,
                                      std::uint64_t srcSlicePitch, bool forceSystemAcquire,
                                      bool forceSystemRelease) const = 0;

  /// Copies `width` elements x `height` rows between a linear buffer and a
  /// swizzled surface of `surfaceSize` mapped bytes; refuses a copy whose
  /// layout would reach past them.
  virtual KernelLaunchNode tiledCopyMemory(Stream& stream, KernelArgsLoc argsLoc, void* tiled,
                                           void* linear, std::uint64_t linearPitch,
                                           std::uint32_t width, std::uint32_t height,
                                           std::uint32_t tiledX, std::uint32_t tiledY,
                                           std::uint32_t extent, std::uint64_t surfaceSize,
                                           std::uint8_t log2ElementSize, AmdSwizzleMode mode,
                                           bool toLinear) const = 0;

  /// Fills `width` bytes x `height` rows x `depth` slices with a 32-bit
  /// pattern.
  virtual KernelLaunchNode fillMemory(Stream& stream, KernelArgsLoc argsLoc, void* dst,
                                      std::uint32_t value, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t depth,
                                      std::uint64_t pitch, std::uint64_t slicePitch) const = 0;

  /// The architecture's trap-handler code; words 1 and 3 are the literals the
  /// runtime patches with the trap buffer's address before installing it.
  virtual TrapHandlerCode trapHandlerCode() const = 0;

  /// Refuses, as tiledCopyMemory does before it builds anything, a tiled
  /// copy on `device`, whichever engine is to move it: where the device has
  /// no layout for the mode and element size, or where the blocks the
  /// rectangle touches reach past the surface's `surfaceSize` mapped bytes.
  /// Otherwise returns whether the device's SDMA engine has the mode's
  /// layout: the kernels also serve modes the GPU itself lacks.
  virtual bool checkTiledCopy(const Device& device, std::uint32_t width, std::uint32_t height,
                              std::uint32_t tiledX, std::uint32_t tiledY, std::uint32_t extent,
                              std::uint64_t surfaceSize, std::uint8_t log2ElementSize,
                              AmdSwizzleMode mode) const = 0;

  /// The bytes a tiled surface of `width` x `height` elements spans in the
  /// device's layout of `mode`: what a copy of all of it reaches. 0 where
  /// the device has no layout a copy could follow (such copies are refused).
  virtual std::uint64_t tiledSurfaceBytes(const Device& device, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t extent, std::uint8_t log2ElementSize,
                                          AmdSwizzleMode mode) const = 0;

  /// The object is a static of its library file: deleting it through this
  /// interface is a fault, and it stops the process.
  static void operator delete(void* object) noexcept;
};

} // namespace quorvane
