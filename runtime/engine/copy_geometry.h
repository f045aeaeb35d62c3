// The box a copy moves: widths, pitches and their reduction to fewer
// dimensions.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// Row y of slice z starts at pointer + z * slicePitch + y * pitch and is
/// `width` bytes long. All values are bytes except height and depth.
struct QUORVANE_EXPORT CopyGeometry {
  std::uint64_t dst = 0;
  std::uint64_t src = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 1;
  std::uint64_t depth = 1;
  std::uint64_t dstPitch = 0;
  std::uint64_t srcPitch = 0;
  std::uint64_t dstSlicePitch = 0;
  std::uint64_t srcSlicePitch = 0;

  /// Pitches of 0 mean the width; slice pitches of 0 mean pitch x height.
  /// Refuses (code 1) a default slice pitch that does not fit 64 bits.
  void applyPitchDefaults();
  /// Merges contiguous rows and slices until no rule applies; with one slice
  /// left the slice pitches become pitch x height.
  void reduce();
  /// Refuses with code 1, before anything touches memory, a box whose last
  /// byte on either side lies beyond the end of the address space, or whose
  /// byte counts do not fit 64 bits.
  void checkArithmetic() const;

  /// Bytes from a side's first byte to one past its last (0 for an empty box).
  std::uint64_t dstSpan() const { return span(dstPitch, dstSlicePitch); }
  std::uint64_t srcSpan() const { return span(srcPitch, srcSlicePitch); }
  /// width x height x depth.
  std::uint64_t bytes() const { return width * height * depth; }
  /// The width rounded up to 4 bytes: the row pitch of the staging buffer.
  std::uint64_t rowBytes() const { return (width + 3) & ~std::uint64_t{3}; }
  bool isEmpty() const { return width == 0 || height == 0 || depth == 0; }

  friend bool operator==(const CopyGeometry&, const CopyGeometry&) = default;

private:
  std::uint64_t span(std::uint64_t pitch, std::uint64_t slicePitch) const;
};

/// `a * b + c` when it fits 64 bits.
QUORVANE_EXPORT bool checkedMultiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out);
/// `a * b + c`, refused with code 1 when it does not fit 64 bits.
QUORVANE_EXPORT std::uint64_t multiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c);

} // namespace quorvane
