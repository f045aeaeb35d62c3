#include "interop/mapped_surface.h"

#include <cstring>

#include "foundation/api_error.h"
#include "foundation/isa_table.h"

namespace quorvane {
namespace {

std::uint32_t wordAt(const void* metadata, std::uint32_t index) {
  const auto* bytes = static_cast<const unsigned char*>(metadata) + index * 4;
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

/// The smallest k with 2^k at least the element size.
std::uint8_t log2Ceiling(std::uint64_t elementSize) {
  std::uint8_t k = 0;
  while ((std::uint64_t{1} << k) < elementSize) ++k;
  return k;
}

ArraySwizzle readSwizzle(const IsaInfo& isa, const void* metadata, std::uint32_t metadataSize,
                         std::uint64_t elementSize) {
  ArraySwizzle swizzle;
  if (!metadata || metadataSize < 24) return swizzle;
  const std::uint32_t word3 = wordAt(metadata, 3);
  const std::uint32_t word4 = wordAt(metadata, 4);
  const std::uint32_t word5 = wordAt(metadata, 5);
  swizzle.mode = static_cast<std::uint8_t>((word5 >> 20) & 0x1F);
  if (swizzle.mode == 0) return swizzle;
  const std::uint64_t combined = std::uint64_t{word4} << 32 | word3;
  swizzle.wordA = isa.major >= 10 ? static_cast<std::uint32_t>((combined >> 30) & 0xFFFF) : word4 & 0x3FFF;
  swizzle.wordB = (word4 >> 14) & 0x3FFF;
  swizzle.log2ElementSize = log2Ceiling(elementSize);
  return swizzle;
}

/// Texels per row of a linear surface as its descriptor records them, 0
/// when it records none: generation 9 keeps the pitch in word 4; 10.3 and
/// later may give a 2D linear image one in its DEPTH field, with the two
/// PITCH_MSB bits above it (a 13-bit field and bits 13-14, on generation 12
/// a 14-bit one and bits 14-15), and give none where the field is 0.
std::uint64_t descriptorPitch(const IsaInfo& isa, const void* metadata) {
  const std::uint32_t word4 = wordAt(metadata, 6);
  if (isa.major == 9) return ((word4 >> 13) & 0xFFFF) + 1;
  if (isa.major == 10 && isa.minor < 3) return 0;
  const std::uint32_t field = word4 & (isa.major >= 12 ? 0xFFFF : 0x7FFF);
  return field != 0 ? field + 1 : 0;
}

/// Bytes from row to row of a linear surface of `rowBytes` a row. Without
/// a pitch of its own, a generation 10 and later image steps by its row
/// padded to the row alignment, and the driver lays its rows out so.
std::uint64_t linearPitch(const IsaInfo& isa, std::uint64_t rowBytes, std::uint64_t recordedBytes) {
  if (recordedBytes > rowBytes) return recordedBytes;
  if (isa.major < 10) return rowBytes;
  const std::uint64_t alignment = isa.limits->arrayPitchAlignment;
  return (rowBytes + alignment - 1) / alignment * alignment;
}

std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result))
    throw ApiError(cudaErrorInvalidValue, "%s", "Mapped image size wraps");
  return result;
}

} // namespace

MappedSurface describeMappedSurface(const IsaInfo& isa, const cudaChannelFormatDesc& format, std::uint64_t width,
                                    std::uint64_t height, const void* metadata, std::uint32_t metadataSize) {
  MappedSurface surface;
  const std::uint64_t elementSize = elementSizeOf(format);
  surface.swizzle = readSwizzle(isa, metadata, metadataSize, elementSize);
  surface.pitch = checkedProduct(elementSize, width);
  if (surface.swizzle.mode == 0 && metadata && metadataSize >= 28) {
    const std::uint64_t recorded = checkedProduct(descriptorPitch(isa, metadata), elementSize);
    surface.pitch = linearPitch(isa, surface.pitch, recorded);
  }
  surface.size = checkedProduct(surface.pitch, height ? height : 1);
  return surface;
}

std::unique_ptr<CUDAArray> makeSurfaceArray(std::uint64_t address, std::uint64_t width, std::uint64_t height,
                                            const cudaChannelFormatDesc& format, const MappedSurface& surface) {
  auto array = std::make_unique<CUDAArray>();
  array->address = address;
  array->width = width;
  array->height = height;
  array->format = format;
  array->pitch = surface.pitch;
  array->slicePitch = surface.size;
  array->swizzle = surface.swizzle;
  array->ofGraphicsResource = 1;
  return array;
}

} // namespace quorvane
