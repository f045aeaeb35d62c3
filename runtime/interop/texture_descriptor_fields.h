// Where the fields of the image and sampler descriptors lie on each GPU
// generation, so that one encoder serves generations 9 to 12.
#pragma once

#include <array>
#include <cstdint>

#include <quorvane/export.h>

#include "interop/texel_format.h"

namespace quorvane {

struct IsaInfo;

/// A field of a descriptor: bit b is bit b mod 32 of word b / 32.
struct DescriptorField {
  std::uint32_t offset;
  std::uint32_t width;
};

enum class DescriptorFieldId : std::uint32_t {
  ImageWidth,
  ImageHeight,
  ImageDepth,
  ImageBaseArray,
  ImageMaxMip,
  ImageBaseLevel,
  ImageLastLevel,
  SamplerMinLod,
  SamplerMaxLod,
  ImageFormat,
};
inline constexpr std::uint32_t descriptorFieldCount = 10;

using ImageFormatFunction = std::uint32_t (*)(TexelClass, std::uint32_t channels, bool normalizedRead) noexcept;

/// The field table of one generation; the generation-9 format is two fields
/// of its own (no FORMAT field, no function).
struct DescriptorFieldTable {
  std::uint32_t generation;
  std::array<DescriptorField, descriptorFieldCount> fields;
  ImageFormatFunction imageFormat;

  const DescriptorField& operator[](DescriptorFieldId id) const { return fields[static_cast<std::uint32_t>(id)]; }
};

/// The table of an ISA's generation (its major version); code 801 for a
/// generation without image descriptors here.
QUORVANE_EXPORT const DescriptorFieldTable& descriptorFieldsOf(const IsaInfo& isa);

/// ORs the low `field.width` bits of `value` into `words` from `field.offset`
/// on, across word boundaries; a field of width 0 takes nothing.
QUORVANE_EXPORT void insertField(std::uint32_t* words, const DescriptorField& field, std::uint64_t value) noexcept;

} // namespace quorvane
