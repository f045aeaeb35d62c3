// The argument records of the device library's kernels, as the launchers
// write them and the kernels (and their CPU twins) read them: little-endian,
// at the start of the kernel-argument segment, followed by the runtime's
// hidden block at the record's size rounded up to 8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::devlib {

/// The copy kernels' one parameter.
struct CopyRecord {
  std::uint64_t destination;
  std::uint64_t source;
  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t destinationPitch;
  std::uint64_t sourcePitch;
  std::uint64_t destinationSlicePitch;
  std::uint64_t sourceSlicePitch;
  std::uint64_t depth;
};
static_assert(sizeof(CopyRecord) == 72);

/// The fill kernels' seven parameters, laid out as the back end places them.
struct FillRecord {
  std::uint64_t destination;
  std::uint32_t value;
  std::uint32_t padding;
  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t pitch;
  std::uint64_t depth;
  std::uint64_t slicePitch;
};
static_assert(sizeof(FillRecord) == 56);

/// The conversion kernel's two pointers.
struct ConvertRecord {
  std::uint64_t destination;
  std::uint64_t source;
};
static_assert(sizeof(ConvertRecord) == 16);

/// The tiled copies' one parameter: the per-mode kernels read the first 48
/// bytes, the generic kernels all of it.
struct TiledCopyRecord {
  std::uint64_t tiled;
  std::uint64_t linear;
  std::uint64_t linearPitch;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t tiledX;
  std::uint32_t tiledY;
  std::uint32_t blocksPerRow;
  /// A swizzle equation: 20 terms (x mask in bits 0-15, y mask above) and
  /// the block's address bits; no equation when 0.
  std::uint32_t terms[20];
  std::uint8_t count;
  std::uint8_t padding0[3];
  /// log2 of the block's width in elements and height in rows.
  std::uint8_t s;
  std::uint8_t t;
  std::uint8_t padding1[6];
};
static_assert(sizeof(TiledCopyRecord) == 136);
static_assert(__builtin_offsetof(TiledCopyRecord, terms) == 44 && __builtin_offsetof(TiledCopyRecord, s) == 128);
inline constexpr std::size_t perModeTiledCopyRecordSize = 48;

/// The per-mode tiled copies' parameter: the generic record's first 44
/// bytes; the layout is built into each kernel.
struct PerModeTiledCopyRecord {
  std::uint64_t tiled;
  std::uint64_t linear;
  std::uint64_t linearPitch;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t tiledX;
  std::uint32_t tiledY;
  std::uint32_t blocksPerRow;
  std::uint32_t padding;
};
static_assert(sizeof(PerModeTiledCopyRecord) == perModeTiledCopyRecordSize);
static_assert(__builtin_offsetof(PerModeTiledCopyRecord, blocksPerRow) ==
              __builtin_offsetof(TiledCopyRecord, blocksPerRow));

/// What the runtime appends after a record: block and grid sizes and the x
/// block offset of a split dispatch.
struct HiddenBlock {
  std::uint32_t block[3];
  std::uint32_t grid[3];
  std::uint32_t xBlockOffset;
};

constexpr std::size_t hiddenBlockOffset(std::size_t recordSize) { return (recordSize + 7) & ~std::size_t{7}; }

} // namespace quorvane::devlib
