// What a memset must leave in memory, computed byte by byte from its
// arguments alone.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::test {

/// One memset: `depth` slices of `height` rows of `width` elements of
/// `elementSize` bytes, starting `offset` bytes into a buffer.
struct FillCase {
  std::uint64_t offset = 0;
  std::uint32_t elementSize = 1;
  std::uint32_t value = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 1;
  std::uint64_t pitch = 0;
  std::uint64_t depth = 1;
  std::uint64_t slicePitch = 0;
};

/// Byte x of a row holds byte (x mod elementSize) of the value; every other
/// byte of the buffer keeps `guard`.
inline std::vector<std::uint8_t> referenceFill(std::size_t bufferSize, const FillCase& c, std::uint8_t guard) {
  std::vector<std::uint8_t> expected(bufferSize, guard);
  for (std::uint64_t z = 0; z < c.depth; ++z)
    for (std::uint64_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < c.width * c.elementSize; ++x)
        expected[c.offset + z * c.slicePitch + y * c.pitch + x] =
            static_cast<std::uint8_t>(c.value >> (8 * (x % c.elementSize)));
  return expected;
}

} // namespace quorvane::test
