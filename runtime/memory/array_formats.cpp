/*
 * Converts between the driver's array format values and the runtime's channel descriptors through
 * one table that pairs each accepted format value with a per-channel bit count and a channel kind.
 * Going from a format, the code looks the value up and copies its bit count into the first
 * numChannels channels. Going from a descriptor, it picks a value from the kind and the x
 * channel's bits alone, and counts the channels separately.
 */
#include "memory/array_formats.h"

#include "foundation/api_error.h"

namespace quorvane {
namespace {

// One table row: a driver format value, the bits of each channel it describes, and the channel
// kind.
struct Converted {
  std::uint32_t format;
  int bits;
  cudaChannelFormatKind kind;
};

constexpr Converted converted[] = {
    {0x01, 8, cudaChannelFormatKindUnsigned}, {0x02, 16, cudaChannelFormatKindUnsigned},
    {0x03, 32, cudaChannelFormatKindUnsigned}, {0x08, 8, cudaChannelFormatKindSigned},
    {0x09, 16, cudaChannelFormatKindSigned},   {0x0A, 32, cudaChannelFormatKindSigned},
    {0x10, 16, cudaChannelFormatKindFloat},    {0x20, 32, cudaChannelFormatKindFloat},
};

/// Formats the driver defines that arrays do not take yet.
bool notYetImplemented(std::uint32_t format) {
  return format == 0x50 || (format >= 0x91 && format <= 0x9F) || (format >= 0xA1 && format <= 0xA9) ||
         (format >= 0xB0 && format <= 0xB5) || (format >= 0xC0 && format <= 0xCB) || format == 0x7FFFFFFF;
}

} // namespace

void channelDescFromArrayFormat(cudaChannelFormatDesc* out, CUarray_format format, unsigned numChannels,
                                const char* what) {
  const auto value = static_cast<std::uint32_t>(format);
  const Converted* match = nullptr;
  // The table's values are distinct, so at most one row matches; for 0x02 with 3 channels, x, y
  // and z get 16 and w stays 0.
  for (const Converted& entry : converted)
    if (entry.format == value) match = &entry;
  if (!match) {
    // Values outside the table are refused either way; code 801 is used only for the values
    // notYetImplemented lists, code 1 for the rest.
    if (notYetImplemented(value)) throw ApiError(cudaErrorNotSupported, "%s.format value not yet implemented", what);
    throw ApiError(cudaErrorInvalidValue, "%s.format value not valid", what);
  }
  *out = cudaChannelFormatDesc{};
  out->f = match->kind;
  if (numChannels < 1 || numChannels > 4)
    throw ApiError(cudaErrorInvalidValue, "%s.numChannels value is not between 1 and 4", what);
  int* channels[] = {&out->x, &out->y, &out->z, &out->w};
  for (unsigned i = 0; i < numChannels; ++i) *channels[i] = match->bits;
}

std::pair<CUarray_format, unsigned> arrayFormatFromChannelDesc(const cudaChannelFormatDesc& desc) {
  // Counts each positive channel wherever it sits, so x, y, z, w of 16, 0, 16, 0 gives 2.
  const unsigned count = (desc.x > 0) + (desc.y > 0) + (desc.z > 0) + (desc.w > 0);
  std::uint32_t format = 0;
  // Only x's bits choose the width: float gives 0x20 for an x of 32 and 0x10 otherwise, while
  // signed and unsigned fall to their 8-bit value for any x other than 16 or 32.
  switch (static_cast<int>(desc.f)) {
  case cudaChannelFormatKindSigned: format = desc.x == 32 ? 0x0A : desc.x == 16 ? 0x09 : 0x08; break;
  case cudaChannelFormatKindUnsigned: format = desc.x == 32 ? 0x03 : desc.x == 16 ? 0x02 : 0x01; break;
  case cudaChannelFormatKindFloat: format = desc.x == 32 ? 0x20 : 0x10; break;
  default:
    if (desc.f >= 4 && desc.f < 32)
      throw ApiError(cudaErrorInvalidValue, "%s", "channel format kind not yet implemented");
    break;
  }
  return {static_cast<CUarray_format>(format), count};
}

} // namespace quorvane
