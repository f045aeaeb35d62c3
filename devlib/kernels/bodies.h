// The work of one work-item of the copy, fill and conversion kernels, shared
// by the GPU kernels (device_kernels.cu) and their CPU twins, which differ
// only in where they read their ids.
//
// Template parameters follow the kernel names: A is the alignment the
// launcher guarantees for pointers and pitches, B the bytes of one access in
// the body of a row, C the granularity of the row width (a row's last,
// partial unit is finished with accesses of 8, 4, 2, 1 bytes, none below C),
// D the number of dimensions and X the x stride of a block.
#pragma once

#include <cstdint>

#include "records.h"

#ifndef QUORVANE_DEVICE_FUNCTION
#define QUORVANE_DEVICE_FUNCTION inline
#endif

namespace quorvane::devlib {

/// One work-item's place in the launch.
struct WorkItem {
  std::uint32_t thread[3];
  std::uint32_t group[3];
  const HiddenBlock* hidden;
};

template <unsigned Bytes> struct Chunk {
  unsigned char bytes[Bytes];
};

/// The alignment an access of `Bytes` at an `Align`-aligned unit start has.
template <unsigned Bytes, unsigned Align> inline constexpr unsigned accessAlignment = Align < Bytes ? Align : Bytes;

template <unsigned Bytes, unsigned Align>
QUORVANE_DEVICE_FUNCTION void moveBytes(unsigned char* to, const unsigned char* from) {
  constexpr unsigned alignment = accessAlignment<Bytes, Align>;
  __builtin_memcpy(__builtin_assume_aligned(to, alignment), __builtin_assume_aligned(from, alignment), Bytes);
}

/// `Bytes` bytes of the 32-bit pattern repeated in little-endian order.
template <unsigned Bytes, unsigned Align>
QUORVANE_DEVICE_FUNCTION void storePattern(unsigned char* to, std::uint32_t value) {
  Chunk<Bytes> chunk;
  for (unsigned i = 0; i < Bytes; ++i) chunk.bytes[i] = static_cast<unsigned char>(value >> (8 * (i & 3)));
  __builtin_memcpy(__builtin_assume_aligned(to, accessAlignment<Bytes, Align>), chunk.bytes, Bytes);
}

/// Moves (copy) or stores (fill) bytes [offset, end) of a row: one access
/// of B bytes when whole, else 8, 4, 2, 1 bytes, largest first, none below C.
template <unsigned A, unsigned B, unsigned C, typename Access>
QUORVANE_DEVICE_FUNCTION void accessUnit(std::uint64_t offset, std::uint64_t end, Access access) {
  if (end - offset >= B) {
    access.template apply<B, A>(offset);
    return;
  }
  if constexpr (B > 8 && C <= 8) {
    if (end - offset >= 8) { access.template apply<8, A>(offset); offset += 8; }
  }
  if constexpr (B > 4 && C <= 4) {
    if (end - offset >= 4) { access.template apply<4, A>(offset); offset += 4; }
  }
  if constexpr (B > 2 && C <= 2) {
    if (end - offset >= 2) { access.template apply<2, A>(offset); offset += 2; }
  }
  if constexpr (B > 1 && C <= 1) {
    if (end - offset >= 1) access.template apply<1, A>(offset);
  }
}

/// Visits every unit of every row (and slice) this work-item owns.
template <unsigned A, unsigned B, unsigned C, unsigned D, unsigned X, typename RowAccess>
QUORVANE_DEVICE_FUNCTION void forEachUnit(const WorkItem& item, std::uint64_t width, std::uint64_t height,
                                          std::uint64_t depth, RowAccess rowAccess) {
  const HiddenBlock& hidden = *item.hidden;
  const std::uint64_t units = (width + B - 1) / B;
  const std::uint64_t firstUnit =
      (std::uint64_t{item.group[0]} + hidden.xBlockOffset) * X + item.thread[0];
  const std::uint64_t unitStride = std::uint64_t{hidden.grid[0]} * X;
  const std::uint64_t rows = D == 1 ? 1 : height;
  const std::uint64_t slices = D == 3 ? depth : 1;
  const std::uint64_t firstRow = D == 1 ? 0 : std::uint64_t{item.group[1]} * hidden.block[1] + item.thread[1];
  const std::uint64_t rowStride = std::uint64_t{hidden.grid[1]} * hidden.block[1];
  for (std::uint64_t z = 0; z < slices; ++z)
    for (std::uint64_t y = firstRow; y < rows; y += rowStride) {
      auto access = rowAccess(y, z);
      for (std::uint64_t unit = firstUnit; unit < units; unit += unitStride) {
        const std::uint64_t offset = unit * B;
        accessUnit<A, B, C>(offset, offset + B < width ? offset + B : width, access);
      }
    }
}

struct CopyRowAccess {
  unsigned char* destination;
  const unsigned char* source;
  template <unsigned Bytes, unsigned Align> QUORVANE_DEVICE_FUNCTION void apply(std::uint64_t offset) const {
    moveBytes<Bytes, Align>(destination + offset, source + offset);
  }
};

struct FillRowAccess {
  unsigned char* destination;
  std::uint32_t value;
  template <unsigned Bytes, unsigned Align> QUORVANE_DEVICE_FUNCTION void apply(std::uint64_t offset) const {
    storePattern<Bytes, Align>(destination + offset, value);
  }
};

template <unsigned A, unsigned B, unsigned C, unsigned D, unsigned X>
QUORVANE_DEVICE_FUNCTION void copyItem(const CopyRecord& record, const WorkItem& item) {
  forEachUnit<A, B, C, D, X>(item, record.width, record.height, record.depth, [&](std::uint64_t y, std::uint64_t z) {
    return CopyRowAccess{
        reinterpret_cast<unsigned char*>(record.destination + z * record.destinationSlicePitch +
                                         y * record.destinationPitch),
        reinterpret_cast<const unsigned char*>(record.source + z * record.sourceSlicePitch + y * record.sourcePitch)};
  });
}

template <unsigned A, unsigned B, unsigned C, unsigned D, unsigned X>
QUORVANE_DEVICE_FUNCTION void fillItem(const FillRecord& record, const WorkItem& item) {
  forEachUnit<A, B, C, D, X>(item, record.width, record.height, record.depth, [&](std::uint64_t y, std::uint64_t z) {
    return FillRowAccess{
        reinterpret_cast<unsigned char*>(record.destination + z * record.slicePitch + y * record.pitch),
        record.value};
  });
}

QUORVANE_DEVICE_FUNCTION void convertItem(const ConvertRecord& record) {
  *reinterpret_cast<double*>(record.destination) = *reinterpret_cast<const float*>(record.source);
}

} // namespace quorvane::devlib
