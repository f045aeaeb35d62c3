// Tensor maps: the bytes of tiled and im2col encodings, and every refusal,
// which leaves the map as it was.
#include <cuda.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

// Extents of the five dimensions, innermost first. A rank-r encoding reads only the first r of
// them, and the layout tests show the map zeroing the extent slots above the rank.
const cuuint64_t dims[5] = {64, 32, 16, 8, 4};
// Byte strides of dimensions 1 to 4, one fewer than dims. The map stores them after the element
// size, so strides[0] lands in stride slot 1 (256 in the tiled layout test) and strides[2] lands
// in slot 3.
const cuuint64_t strides[4] = {256, 65536, 1 << 20, 1 << 24};
// Element strides of 1 in every dimension, the only value the encoders accept; stride12 is the
// refused counterpart.
const cuuint32_t ones[5] = {1, 1, 1, 1, 1};
void* const address = reinterpret_cast<void*>(0x7000001000);

CUresult tiled(CUtensorMap* map, CUtensorMapDataType type, cuuint32_t rank, const cuuint32_t* box,
               CUtensorMapSwizzle swizzle = CU_TENSOR_MAP_SWIZZLE_NONE, const cuuint32_t* elementStrides = ones,
               CUtensorMapInterleave interleave = CU_TENSOR_MAP_INTERLEAVE_NONE) {
  return cuTensorMapEncodeTiled(map, type, rank, address, dims, strides, box, elementStrides, interleave, swizzle,
                                CU_TENSOR_MAP_L2_PROMOTION_L2_256B, CU_TENSOR_MAP_FLOAT_OOB_FILL_NAN_REQUEST_ZERO_FMA);
}

// Always float32, with 8 channels per pixel and 16 pixels per column, which the layout test finds
// at offsets 108 and 112. lower and upper must hold at least rank minus 2 corner values.
CUresult im2col(CUtensorMap* map, cuuint32_t rank, const int* lower, const int* upper,
                const cuuint32_t* elementStrides = ones,
                CUtensorMapInterleave interleave = CU_TENSOR_MAP_INTERLEAVE_NONE) {
  return cuTensorMapEncodeIm2col(map, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, rank, address, dims, strides, lower, upper, 8,
                                 16, elementStrides, interleave, CU_TENSOR_MAP_SWIZZLE_NONE,
                                 CU_TENSOR_MAP_L2_PROMOTION_NONE, CU_TENSOR_MAP_FLOAT_OOB_FILL_NONE);
}

// 32 float32 elements make a 128-byte box row, the 128B swizzle width. box16x8 gives 64 bytes,
// which is refused with that swizzle yet accepted without it. Entries past the rank are left 0 and
// are not checked.
const cuuint32_t box32x8[5] = {32, 8, 0, 0, 0};
const cuuint32_t box16x8[5] = {16, 8, 0, 0, 0};
// For rank 3 only the middle 0 is read, so the refusal comes from that empty extent, not from the
// trailing zeros.
const cuuint32_t boxZero[5] = {4, 0, 4, 0, 0};
const cuuint32_t stride12[5] = {1, 2, 1, 1, 1};
// -40000 in far lies below the int16 minimum of -32768, which the Im2colLayout test accepts, so
// that one value decides the refusal.
const int corners[3] = {-1, -2, -3};
const int far[3] = {-40000, 0, 0};

// One refused encoding. name becomes the test name, encode runs against the prepared map, and code
// and text are the expected result and a substring of what gets logged.
struct Refusal {
  const char* name;
  std::function<CUresult(CUtensorMap*)> encode;
  CUresult code;
  const char* text;
};

const Refusal refusals[] = {
    {"TiledRankZero", [](CUtensorMap* m) { return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 0, box32x8); },
     CUDA_ERROR_INVALID_VALUE, "tensorRank must be 1..5"},
    {"TiledRankSix", [](CUtensorMap* m) { return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 6, box32x8); },
     CUDA_ERROR_INVALID_VALUE, "tensorRank must be 1..5"},
    {"TiledInterleave",
     [](CUtensorMap* m) {
       // 16B interleave is refused with NOT_SUPPORTED, unlike the out-of-range values, which give
       // INVALID_VALUE.
       return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, box32x8, CU_TENSOR_MAP_SWIZZLE_NONE, ones,
                    CU_TENSOR_MAP_INTERLEAVE_16B);
     },
     CUDA_ERROR_NOT_SUPPORTED, "only CU_TENSOR_MAP_INTERLEAVE_NONE is supported"},
    {"TiledSwizzle",
     [](CUtensorMap* m) { return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, box32x8, CUtensorMapSwizzle(4)); },
     CUDA_ERROR_INVALID_VALUE, "unknown swizzle mode"},
    {"TiledDataType", [](CUtensorMap* m) { return tiled(m, CUtensorMapDataType(13), 2, box32x8); },
     CUDA_ERROR_NOT_SUPPORTED, "unsupported tensorDataType"},
    {"TiledElementStrides",
     [](CUtensorMap* m) {
       return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, box32x8, CU_TENSOR_MAP_SWIZZLE_NONE, stride12);
     },
     CUDA_ERROR_NOT_SUPPORTED, "only elementStrides of 1 are supported"},
    {"TiledEmptyBox", [](CUtensorMap* m) { return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 3, boxZero); },
     CUDA_ERROR_INVALID_VALUE, "boxDim entries must be >= 1"},
    {"TiledSwizzleWidth",
     [](CUtensorMap* m) {
       // 16 float32 elements are 64 bytes, short of the 128-byte row this swizzle needs.
       return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, box16x8, CU_TENSOR_MAP_SWIZZLE_128B);
     },
     CUDA_ERROR_INVALID_VALUE, "boxDim[0]*elementSize must equal swizzle row width"},
    {"TiledNullBox", [](CUtensorMap* m) { return tiled(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, nullptr); },
     CUDA_ERROR_INVALID_VALUE, "`boxDim` is null"},
    {"Im2colRankTwo", [](CUtensorMap* m) { return im2col(m, 2, corners, corners); }, CUDA_ERROR_INVALID_VALUE,
     "tensorRank must be 3..5"},
    {"Im2colInterleave",
     [](CUtensorMap* m) { return im2col(m, 3, corners, corners, ones, CU_TENSOR_MAP_INTERLEAVE_32B); },
     CUDA_ERROR_NOT_SUPPORTED, "only CU_TENSOR_MAP_INTERLEAVE_NONE is supported"},
    {"Im2colElementStrides", [](CUtensorMap* m) { return im2col(m, 3, corners, corners, stride12); },
     CUDA_ERROR_NOT_SUPPORTED, "only elementStrides of 1 are supported"},
    {"Im2colCorner", [](CUtensorMap* m) { return im2col(m, 3, far, corners); }, CUDA_ERROR_INVALID_VALUE,
     "pixelBox corners must fit in int16"},
    {"Im2colWide",
     [](CUtensorMap* m) {
       // Arguments of the kind the other encoders take are still refused, so the whole entry point
       // is unsupported, not one option of it.
       return cuTensorMapEncodeIm2colWide(m, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 3, address, dims, strides, 0, 0, 1, 1,
                                          ones, CU_TENSOR_MAP_INTERLEAVE_NONE, CU_TENSOR_MAP_IM2COL_WIDE_MODE_W,
                                          CU_TENSOR_MAP_SWIZZLE_NONE, CU_TENSOR_MAP_L2_PROMOTION_NONE,
                                          CU_TENSOR_MAP_FLOAT_OOB_FILL_NONE);
     },
     CUDA_ERROR_NOT_SUPPORTED, "cuTensorMapEncodeIm2colWide: Not supported by VELDO yet :("},
    {"ReplaceAddress", [](CUtensorMap* m) { return cuTensorMapReplaceAddress(m, address); },
     CUDA_ERROR_NOT_SUPPORTED, "cuTensorMapReplaceAddress: Not supported by VELDO yet :("},
};

class TensorMapRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(TensorMapRefusals, CodeTextAndAnUntouchedMap) {
  CUtensorMap map;
  // The fill makes any byte the encoder writes on the refusal path visible to the memcmp below,
  // unless it happens to write 0x5A.
  std::memset(&map, 0x5A, sizeof map);
  const CUtensorMap before = map;
  // Taken before the call so that loggedSince sees only this refusal's messages and none from
  // earlier cases.
  const std::uint32_t position = logPosition();
  EXPECT_EQ(GetParam().encode(&map), GetParam().code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(GetParam().text));
  EXPECT_EQ(std::memcmp(&map, &before, sizeof map), 0);
}

// The case names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(TensorMaps, TensorMapRefusals, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads a T at a byte offset through memcpy, which keeps unaligned offsets such as 98 and 102 well
// defined. offset plus sizeof(T) must stay inside the map.
template <typename T> T at(const CUtensorMap& map, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&map) + offset, sizeof value);
  return value;
}

// The tiled layout puts the address at 0, rank at 8 and element bytes at 12. Five 8-byte extents
// start at 16, five 8-byte strides at 56, five 4-byte box extents at 96, and the swizzle row width
// sits at 116.
TEST(TensorMaps, TiledLayout) {
  CUtensorMap map;
  std::memset(&map, 0x77, sizeof map);
  const cuuint32_t box[3] = {8, 4, 2};
  ASSERT_EQ(tiled(&map, CU_TENSOR_MAP_DATA_TYPE_FLOAT16, 3, box), CUDA_SUCCESS);
  EXPECT_EQ(at<std::uint64_t>(map, 0), reinterpret_cast<std::uint64_t>(address));
  EXPECT_EQ(at<std::uint32_t>(map, 8), 3u);
  EXPECT_EQ(at<std::uint32_t>(map, 12), 2u);
  // Slots above rank 3 read 0, not the 8 and 4 held in dims.
  const std::uint64_t dimensions[5] = {64, 32, 16, 0, 0};
  // Slot 0 holds the element size, 2 bytes for FLOAT16, and the given strides follow it.
  const std::uint64_t strideBytes[5] = {2, 256, 65536, 0, 0};
  const std::uint32_t boxes[5] = {8, 4, 2, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(at<std::uint64_t>(map, 16 + 8 * i), dimensions[i]) << i;
    EXPECT_EQ(at<std::uint64_t>(map, 56 + 8 * i), strideBytes[i]) << i;
    EXPECT_EQ(at<std::uint32_t>(map, 96 + 4 * i), boxes[i]) << i;
  }
  EXPECT_EQ(at<std::uint32_t>(map, 116), 0u);
  // The fill survives at 120, so encoding writes nothing in those eight bytes.
  EXPECT_EQ(at<std::uint64_t>(map, 120), 0x7777777777777777u);

  // Encodes over the previous result. 32 floats make the 128 bytes the swizzle needs, and offset
  // 116 then holds that width.
  ASSERT_EQ(tiled(&map, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, box32x8, CU_TENSOR_MAP_SWIZZLE_128B), CUDA_SUCCESS);
  EXPECT_EQ(at<std::uint32_t>(map, 116), 128u);
  // The same 64-byte box that TiledSwizzleWidth refuses passes once no swizzle is asked for.
  ASSERT_EQ(tiled(&map, CU_TENSOR_MAP_DATA_TYPE_FLOAT32, 2, box16x8), CUDA_SUCCESS);
}

TEST(TensorMaps, Im2colLayout) {
  CUtensorMap map;
  std::memset(&map, 0x66, sizeof map);
  // The int16 extremes -32768 and 32767 are accepted. The third entries, -7 and 7, lie beyond the
  // rank-4 corners and are not stored.
  const int lower[3] = {-32768, 5, -7}, upper[3] = {32767, -5, 7};
  ASSERT_EQ(im2col(&map, 4, lower, upper), CUDA_SUCCESS);
  // Offset 8 holds rank 4 and offset 12 holds the 4 bytes of FLOAT32.
  EXPECT_EQ(at<std::uint32_t>(map, 8), 4u);
  EXPECT_EQ(at<std::uint32_t>(map, 12), 4u);
  // Im2col puts the corners where the tiled box extents go, 16 bits each: lower at 96, 98 and 100,
  // upper at 102, 104 and 106. Rank 4 has two spatial corners, so the third slot of each is 0, and
  // -32768 reads back as 0x8000 through the unsigned view.
  EXPECT_EQ(at<std::uint16_t>(map, 96), 0x8000u);
  EXPECT_EQ(at<std::int16_t>(map, 98), 5);
  EXPECT_EQ(at<std::int16_t>(map, 100), 0);
  EXPECT_EQ(at<std::uint16_t>(map, 102), 0x7FFFu);
  EXPECT_EQ(at<std::int16_t>(map, 104), -5);
  EXPECT_EQ(at<std::int16_t>(map, 106), 0);
  EXPECT_EQ(at<std::uint32_t>(map, 108), 8u);
  EXPECT_EQ(at<std::uint32_t>(map, 112), 16u);
  // Stride slot 3 holds strides[2], 1 << 20, and slot 4, above the rank, is 0.
  EXPECT_EQ(at<std::uint64_t>(map, 56 + 8 * 3), 1u << 20);
  EXPECT_EQ(at<std::uint64_t>(map, 56 + 8 * 4), 0u);
  // As in the tiled layout, the bytes from 120 on keep their fill.
  EXPECT_EQ(at<std::uint64_t>(map, 120), 0x6666666666666666u);
}

} // namespace
