/*
 * Turns a memset's parameters into a FillShape and then into work. reduceFill checks the element
 * size, destination, pitch and extent, picks the repeating pattern, and folds three dimensions
 * into two where the memory allows. The other functions consume a checked shape: fillOnHost writes
 * it from the calling thread, splitDwordFill cuts a constant range for SDMA engines that fill only
 * whole aligned dwords, and capturedFills turns it back into per-slice memset parameters for
 * stream capture.
 */
#include "engine/fill_shape.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

constexpr std::uint64_t addressLimit = std::numeric_limits<std::uint64_t>::max();

/// a × b, refused when it wraps.
std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b, const char* text) {
  std::uint64_t product = 0;
  // On a wrap, refuseValue is called with the caller's text.
  if (__builtin_mul_overflow(a, b, &product)) refuseValue(text);
  return product;
}

/// a + b, refused when it wraps.
std::uint64_t checkedSum(std::uint64_t a, std::uint64_t b, const char* text) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) refuseValue(text);
  return sum;
}

/// The effective element width and the 32-bit pattern: a value whose
/// element bytes are all equal is a byte fill, which every fill path
/// handles at any alignment.
void choosePattern(FillShape& shape, std::uint32_t value, std::uint32_t elementSize) {
  const std::uint32_t low = value & 0xFF;
  bool bytesEqual = true;
  // Each higher byte of the element is compared with the lowest; value 0x7F7F at size 2 is a byte
  // fill with pattern 0x7F7F7F7F.
  for (std::uint32_t i = 1; i < elementSize; ++i) bytesEqual = bytesEqual && ((value >> (8 * i)) & 0xFF) == low;
  // The min keeps a 2-byte element at width 2: value 0x1234 at size 2 gives pattern 0x12341234.
  shape.patternWidth = std::min<std::uint32_t>(bytesEqual ? 1 : 4, elementSize);
  switch (shape.patternWidth) {
  case 1: shape.pattern = low * 0x01010101u; break;
  case 2: shape.pattern = (value & 0xFFFF) * 0x00010001u; break;
  default: shape.pattern = value; break;
  }
}

/// Refuses a shape whose last byte lies past the end of the address space.
void checkExtent(const FillShape& shape) {
  constexpr const char* text = "fill extends past the end of the address space";
  // Empty shapes return first, so the `rows - 1` and `slices - 1` below cannot underflow.
  if (shape.isEmpty()) return;
  // The offset of the last byte is built step by step, each step checked, then compared with the
  // room left above the destination so that destination + last cannot wrap either.
  std::uint64_t last = checkedProduct(shape.rows - 1, shape.pitch, text);
  last = checkedSum(last, checkedProduct(shape.slices - 1, shape.slicePitch, text), text);
  last = checkedSum(last, shape.widthBytes - 1, text);
  if (last > addressLimit - shape.destination) refuseValue(text);
}

} // namespace

FillShape reduceFill(const cudaMemsetParams& params, std::uint64_t depth, std::uint64_t slicePitch) {
  if (params.elementSize != 1 && params.elementSize != 2 && params.elementSize != 4)
    throw ApiError(cudaErrorInvalidValue, "elementSize %u is not 1, 2 or 4", params.elementSize);
  FillShape shape;
  shape.destination = reinterpret_cast<std::uint64_t>(params.dst);
  choosePattern(shape, params.value, params.elementSize);
  const std::uint64_t height = params.height;
  shape.pitch = params.pitch;
  // Depth 0 or 1 keeps the shape as given; depth 0 makes it empty.
  if (depth < 2) {
    shape.rows = height;
    shape.slices = depth;
    shape.slicePitch = slicePitch;
  } else if (height <= std::numeric_limits<std::uint64_t>::max() / std::max<std::uint64_t>(params.pitch, 1) &&
             slicePitch == height * params.pitch) {
    // Contiguous slices are more rows of one slice.
    shape.rows = checkedProduct(height, depth, "rows × depth wraps");
    shape.slices = 1;
  } else if (height == 1) {
    // One-row slices become rows a slice pitch apart; depth 5 gives 5 rows.
    shape.rows = depth;
    shape.pitch = slicePitch;
    shape.slices = 1;
  } else {
    shape.rows = height;
    shape.slices = depth;
    shape.slicePitch = slicePitch;
  }
  // Checked after the shape is reduced but before any memory is touched.
  if (!params.dst) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "p.dst");
  shape.widthBytes = checkedProduct(params.elementSize, params.width, "elementSize × width wraps");
  // With one row the pitch is never used, so it is not checked.
  if (shape.rows >= 2 && shape.pitch < shape.widthBytes) refuseValue("pitch < width");
  checkExtent(shape);
  return shape;
}

void fillOnHost(const FillShape& shape) {
  std::uint8_t pattern[4];
  std::memcpy(pattern, &shape.pattern, sizeof pattern);
  // Wider patterns are copied whole, then cut short: widthBytes 10 gives 2 whole copies and 2
  // bytes.
  const std::uint64_t words = shape.widthBytes / 4;
  const std::uint64_t rest = shape.widthBytes % 4;
  for (std::uint64_t z = 0; z < shape.slices; ++z)
    for (std::uint64_t y = 0; y < shape.rows; ++y) {
      auto* row = reinterpret_cast<std::uint8_t*>(shape.destination + z * shape.slicePitch + y * shape.pitch);
      if (shape.patternWidth == 1) {
        std::memset(row, pattern[0], shape.widthBytes);
        continue;
      }
      // The pattern repeats from the row's first byte, aligned or not.
      for (std::uint64_t i = 0; i < words; ++i) std::memcpy(row + 4 * i, pattern, 4);
      // With rest 0 this copies nothing.
      std::memcpy(row + 4 * words, pattern, rest);
    }
}

DwordFillSplit splitDwordFill(std::uint64_t destination, std::uint64_t size) {
  DwordFillSplit split;
  const std::uint64_t end = destination + size;
  // The body runs from the destination rounded up to a multiple of 4 to the end rounded down;
  // destination 0x1002 and size 11 give a 2-byte head, an 8-byte body and a 1-byte tail.
  const std::uint64_t bodyStart = (destination + 3) & ~std::uint64_t{3};
  const std::uint64_t bodyEnd = end & ~std::uint64_t{3};
  // With no whole aligned dword inside, the whole range is head and body and tail stay empty;
  // destination 0x1001 and size 5 give bodyStart = bodyEnd = 0x1004.
  if (size < 4 || bodyStart >= bodyEnd) {
    split.head = destination;
    split.headBytes = size;
    return split;
  }
  split.head = destination;
  split.headBytes = bodyStart - destination;
  split.body = bodyStart;
  split.bodyBytes = bodyEnd - bodyStart;
  split.tail = bodyEnd;
  split.tailBytes = end - bodyEnd;
  return split;
}

llvm::SmallVector<cudaMemsetParams, 1> capturedFills(const cudaMemsetParams& params, const FillShape& shape) {
  llvm::SmallVector<cudaMemsetParams, 1> fills;
  if (shape.isEmpty()) return fills;
  // The element size, value and width come from params; pitch and height come from the reduced
  // shape, so contiguous slices are one taller fill.
  cudaMemsetParams slice = params;
  slice.pitch = shape.pitch;
  slice.height = shape.rows;
  for (std::uint64_t z = 0; z < shape.slices; ++z) {
    slice.dst = reinterpret_cast<void*>(shape.destination + z * shape.slicePitch);
    fills.push_back(slice);
  }
  return fills;
}

} // namespace quorvane
