// The unnamed archive: several device-code blobs in one.
//
// Layout, little-endian and unaligned: magic 0xF2C1EED5, descriptor 3 (both
// u32), the element count (u64), then per element its length L (u64) and
// its L bytes. An element may be any form of device code, archives too.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

inline constexpr std::uint32_t unnamedArchiveMagic = 0xF2C1EED5;
inline constexpr std::uint32_t unnamedArchiveDescriptor = 3;
inline constexpr std::uint64_t unnamedArchiveHeaderSize = 16;

/// Checks the header of an archive and returns its element count. With
/// `sizeKnown` false the archive is trusted to be well formed. Code 1
/// "Unnamed archive truncated.", "... has invalid magic." or "... has invalid
/// descriptor.".
QUORVANE_EXPORT std::uint64_t readUnnamedArchive(const void* data, std::uint64_t size, bool sizeKnown);

/// The extent of a well-formed archive whose size nobody told: the header
/// and every element its length fields declare, nothing after them.
QUORVANE_EXPORT std::uint64_t unnamedArchiveSize(const void* data);

/// Walks the elements of an archive of known size; every length field and
/// every element is checked to lie within it.
class QUORVANE_EXPORT UnnamedArchiveElements {
public:
  /// Reads the header (readUnnamedArchive with the size known).
  UnnamedArchiveElements(const void* data, std::uint64_t size);

  bool atEnd() const { return remaining_ == 0; }
  /// The next element; code 1 "Unnamed archive element truncated." when its
  /// length field or its bytes reach past the archive.
  std::span<const std::byte> next();

private:
  const std::byte* position_;
  const std::byte* end_;
  std::uint64_t remaining_;
};

/// An archive of `elements` in their order.
QUORVANE_EXPORT std::vector<std::byte> writeUnnamedArchive(std::span<const std::span<const std::byte>> elements);

} // namespace quorvane
