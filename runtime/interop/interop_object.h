// The runtime's side of one registered OpenGL buffer or image: the object
// behind a graphics-resource handle. Mapping exports the GL object as a
// dma-buf, imports it into the GPU address space of the mapping device,
// records the range as interop memory and, for an image, describes the
// surface by a CUDA array; unmapping undoes it.
//
// Every use of an object, from its handle check to the end of the operation,
// runs under the one lock of all interop objects (`lockInteropObjects`):
// so a map, unmap or destruction on another thread never meets the object
// half changed or already freed. Interop calls are rare and short beside
// the stream waits that precede them, which run outside the lock. The lock
// comes before the allocation registry's and the live arrays'.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <driver_types.h>

#include "foundation/handle_store.h"

namespace quorvane {

class CUDAArray;
class Device;
class MesaGlContext;

/// A GL object exported as a dma-buf.
struct ExportedGlObject {
  int fd = -1;
  std::uint64_t size = 0;
  /// Added to the import's base address to give the object's address.
  std::uint64_t offset = 0;
};

class InteropObject : public HandleObject<HandleKind::graphicsResource> {
public:
  InteropObject() = default;
  /// Releases a mapping still in place.
  virtual ~InteropObject();
  InteropObject(const InteropObject&) = delete;
  InteropObject& operator=(const InteropObject&) = delete;

  virtual ExportedGlObject exportResource() = 0;

  /// Code 208 when mapped; the export's, the import's and the registry's
  /// errors otherwise (nothing stays mapped then).
  void map(Device& device);
  /// Code 211 when not mapped.
  void unmap();
  bool isMapped() const { return mappedAddress != 0; }

  std::uint64_t mappedAddress = 0;
  std::uint64_t importBase = 0;
  std::uint64_t mappedSize = 0;
  std::uint32_t mapFlags = 0;
  /// The surface of a mapped image.
  std::unique_ptr<CUDAArray> array;
  std::uint8_t isImage = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  cudaChannelFormatDesc format{};

private:
  void releaseArray() noexcept;
};

/// The lock of every interop object's state and lifetime.
std::unique_lock<std::mutex> lockInteropObjects();

/// The live object of `handle` (lock held): code 1 "`<argument>` is null"
/// for null, 400 for anything that is not a live graphics resource.
InteropObject& checkInteropObject(const void* handle, const char* argument);

/// A registered GL buffer or image of a Mesa-driven context.
class MesaInteropObject final : public InteropObject {
public:
  MesaInteropObject(std::shared_ptr<MesaGlContext> context, std::uint32_t name, std::uint32_t target)
      : context(std::move(context)), name(name), target(target) {}

  ExportedGlObject exportResource() override;

  /// Asks GL for the image's level-0 size and internal format; code 801 for
  /// missing entry points and formats interop cannot describe.
  void describeImage();

  /// Kept alive while the object may export through it.
  std::shared_ptr<MesaGlContext> context;
  std::uint32_t name;
  std::uint32_t target;
  std::uint64_t imageSize = 0;
};

inline constexpr std::uint32_t glArrayBuffer = 0x8892;

} // namespace quorvane
