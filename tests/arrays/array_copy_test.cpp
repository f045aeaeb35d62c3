// Copies with a CUDA array side on the simulated GPU: round trips through
// every family of entry points checked byte for byte against the array's
// padded layout, sub-boxes landing at their offsets, and refused arguments
// leaving the array untouched.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

#include "memory/cuda_array.h"

// The one-row array copies are deprecated but still served.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

extern "C" cudaError_t cudaMemcpy2DFromArrayAsync_ptds(void* dst, size_t dpitch, cudaArray_const_t src,
                                                       size_t wOffset, size_t hOffset, size_t width, size_t height,
                                                       cudaMemcpyKind kind, cudaStream_t stream);

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;
using Bytes = std::vector<std::uint8_t>;

// A test array's name, extent and channel format.
struct Shape {
  const char* name;
  cudaExtent extent;
  cudaChannelFormatDesc format;
};

// Rows of 100 * 4 = 400, 37 * 8 = 296 and 17 bytes; the 3D shape has 9 rows in each of 5 slices.
const Shape shapes[] = {
    {"1D", {100, 0, 0}, {32, 0, 0, 0, cudaChannelFormatKindFloat}},
    {"2D", {37, 13, 0}, {16, 16, 16, 16, cudaChannelFormatKindUnsigned}},
    {"3D", {17, 9, 5}, {8, 0, 0, 0, cudaChannelFormatKindUnsigned}},
};

// Maps an unused dimension of 0 to 1, so a 1D array counts one row and one slice.
std::uint64_t atLeastOne(std::uint64_t v) { return v ? v : 1; }

/// An array with the sizes a copy needs, freed at the end of the scope.
struct Array {
  // Creates the array and reads its element size and pitches from the library's object. imageBytes
  // ends at the last byte of the last row, not at a full pitch: the 3D shape has 9 * 5 = 45 rows,
  // so with pitch P its image is 44 * P + 17 bytes.
  explicit Array(const Shape& shape) : extent(shape.extent) {
    EXPECT_EQ(cudaMalloc3DArray(&handle, &shape.format, extent, 0), cudaSuccess);
    const quorvane::ArrayUse a = quorvane::useArray(handle);
    element = a->elementSize();
    pitch = a->pitch;
    slicePitch = a->slicePitch;
    imageBytes = (rows() * slices() - 1) * pitch + rowBytes();
  }
  ~Array() { cudaFreeArray(handle); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  // Row length in bytes, e.g. 37 elements of 8 bytes give 296.
  std::uint64_t rowBytes() const { return extent.width * element; }
  std::uint64_t rows() const { return atLeastOne(extent.height); }
  std::uint64_t slices() const { return atLeastOne(extent.depth); }
  // The size of the same data with rows packed back to back and no padding.
  std::uint64_t packedBytes() const { return rowBytes() * rows() * slices(); }
  CUarray driver() const { return reinterpret_cast<CUarray>(handle); }
  /// The array's memory as it lies on the device, padding included.
  Bytes image() const {
    Bytes out(imageBytes);
    EXPECT_EQ(cuMemcpyAtoH_v2(out.data(), driver(), 0, out.size()), CUDA_SUCCESS);
    return out;
  }

  cudaArray_t handle = nullptr;
  cudaExtent extent;
  std::uint64_t element = 0, pitch = 0, slicePitch = 0, imageBytes = 0;
};

// Byte i is (i * 131 + seed) mod 256; 131 is odd, so any 256 consecutive bytes all differ and a
// shifted copy shows up.
Bytes pattern(std::uint64_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return out;
}

/// Packed rows in host memory must appear at the array's pitches.
void expectLaidOut(const Array& array, const Bytes& packed) {
  const Bytes image = array.image();
  for (std::uint64_t z = 0; z < array.slices(); ++z)
    for (std::uint64_t y = 0; y < array.rows(); ++y) {
      // Row y of slice z is packed row z * rows + y of the host data.
      const std::uint8_t* want = packed.data() + (z * array.rows() + y) * array.rowBytes();
      // In the image that row starts at z * slicePitch + y * pitch; padding bytes are not
      // compared.
      const std::uint8_t* got = image.data() + z * array.slicePitch + y * array.pitch;
      ASSERT_EQ(std::memcmp(want, got, array.rowBytes()), 0) << "row " << y << " of slice " << z;
    }
}

// A 3D record whose source is packed host rows, with the pitch equal to the row length and the
// height equal to the row count; the extent width is in elements because an array sits on the
// other side.
cudaMemcpy3DParms hostSide(const Array& array, void* host) {
  cudaMemcpy3DParms p{};
  p.extent = {array.extent.width, array.rows(), array.slices()};
  p.srcPtr = make_cudaPitchedPtr(host, array.rowBytes(), array.rowBytes(), array.rows());
  return p;
}

// The box of a whole-array driver copy: width in bytes, with a height or depth of 0 counted as 1.
CUDA_MEMCPY3D driverBox(const Array& array) {
  CUDA_MEMCPY3D d{};
  d.WidthInBytes = array.rowBytes();
  d.Height = array.rows();
  d.Depth = array.slices();
  return d;
}

/// The fields the driver's two- and three-dimensional records share.
template <typename Record> void hostToArray(Record& r, const void* host, const Array& array) {
  r.srcMemoryType = CU_MEMORYTYPE_HOST;
  r.srcHost = host;
  // A pitch equal to the row length means the host rows are packed.
  r.srcPitch = array.rowBytes();
  r.dstMemoryType = CU_MEMORYTYPE_ARRAY;
  r.dstArray = array.driver();
  r.WidthInBytes = array.rowBytes();
}

// The mirror of hostToArray: the array is the source and packed host rows are the destination.
template <typename Record> void arrayToHost(Record& r, void* host, const Array& array) {
  r.srcMemoryType = CU_MEMORYTYPE_ARRAY;
  r.srcArray = array.driver();
  r.dstMemoryType = CU_MEMORYTYPE_HOST;
  r.dstHost = host;
  r.dstPitch = array.rowBytes();
  r.WidthInBytes = array.rowBytes();
}

/// One way into an array, between two arrays and back out; the copy kinds
/// passed are deliberately wrong where an entry point takes one.
struct Route {
  const char* name;
  // Routes that carry only one slice skip shapes deeper than 1.
  bool twoDimensional;
  std::function<void(const Array&, const Bytes&)> in;
  std::function<void(const Array&, const Array&)> across;
  std::function<void(Bytes&, const Array&)> out;
};

const Route routes[] = {
    {"Runtime3D", false,
     [](const Array& a, const Bytes& host) {
       // The const_cast is needed only because cudaPitchedPtr holds a non-const pointer; this
       // direction just reads the host bytes.
       cudaMemcpy3DParms p = hostSide(a, const_cast<std::uint8_t*>(host.data()));
       p.dstArray = a.handle;
       // The array is the destination, so the expected success shows that this kind is not checked
       // against it.
       p.kind = cudaMemcpyDeviceToHost;
       ASSERT_EQ(cudaMemcpy3D(&p), cudaSuccess);
     },
     [](const Array& to, const Array& from) {
       // Both sides are arrays, so no kind or pitch is set and the whole extent is copied.
       cudaMemcpy3DParms p{};
       p.extent = {to.extent.width, to.rows(), to.slices()};
       p.srcArray = from.handle;
       p.dstArray = to.handle;
       ASSERT_EQ(cudaMemcpy3D(&p), cudaSuccess);
     },
     [](Bytes& host, const Array& a) {
       cudaMemcpy3DParms p = hostSide(a, host.data());
       // The swap makes the host rows the destination and leaves srcPtr empty, so srcArray is what
       // the copy reads.
       std::swap(p.srcPtr, p.dstPtr);
       p.srcArray = a.handle;
       // Runs on the null stream, which must be synchronized before the caller reads host.
       ASSERT_EQ(cudaMemcpy3DAsync(&p, nullptr), cudaSuccess);
       ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
     }},
    {"Driver3D", false,
     [](const Array& a, const Bytes& host) {
       CUDA_MEMCPY3D d = driverBox(a);
       hostToArray(d, host.data(), a);
       // srcHeight is the number of host rows in each slice, which the driver uses to step from
       // one source slice to the next.
       d.srcHeight = a.rows();
       ASSERT_EQ(cuMemcpy3D_v2(&d), CUDA_SUCCESS);
     },
     [](const Array& to, const Array& from) {
       CUDA_MEMCPY3D d = driverBox(to);
       d.srcMemoryType = d.dstMemoryType = CU_MEMORYTYPE_ARRAY;
       d.srcArray = from.driver();
       d.dstArray = to.driver();
       // The _ptds variant makes the same copy on the per-thread default stream.
       ASSERT_EQ(cuMemcpy3D_v2_ptds(&d), CUDA_SUCCESS);
     },
     [](Bytes& host, const Array& a) {
       CUDA_MEMCPY3D d = driverBox(a);
       arrayToHost(d, host.data(), a);
       // dstHeight plays the role srcHeight has on the way in.
       d.dstHeight = a.rows();
       ASSERT_EQ(cuMemcpy3DAsync_v2(&d, nullptr), CUDA_SUCCESS);
       ASSERT_EQ(cuStreamSynchronize(nullptr), CUDA_SUCCESS);
     }},
    {"DriverLinear", false,
     [](const Array& a, const Bytes& host) {
       // The image of the packed rows at the array's pitches, padding zero.
       Bytes image(a.imageBytes);
       // Packed row r goes to slice r / rows, row r % rows; for the 3D shape with 9 rows, r = 20
       // lands in slice 2, row 2.
       for (std::uint64_t r = 0; r < a.rows() * a.slices(); ++r)
         std::memcpy(image.data() + (r / a.rows()) * a.slicePitch + (r % a.rows()) * a.pitch,
                     host.data() + r * a.rowBytes(), a.rowBytes());
       // Writes the whole image, padding included. The _ptsz variant treats the null stream as the
       // per-thread stream, which is why that stream is synchronized next.
       ASSERT_EQ(cuMemcpyHtoAAsync_v2_ptsz(a.driver(), 0, image.data(), image.size(), nullptr), CUDA_SUCCESS);
       ASSERT_EQ(cuStreamSynchronize(CU_STREAM_PER_THREAD), CUDA_SUCCESS);
     },
     [](const Array& to, const Array& from) {
       // A byte-for-byte copy of the image keeps the layout only because both arrays have the same
       // shape.
       ASSERT_EQ(cuMemcpyAtoA_v2(to.driver(), 0, from.driver(), 0, to.imageBytes), CUDA_SUCCESS);
     },
     [](Bytes& host, const Array& a) {
       // The reverse of the in step: each row is packed out of the image.
       const Bytes image = a.image();
       for (std::uint64_t r = 0; r < a.rows() * a.slices(); ++r)
         std::memcpy(host.data() + r * a.rowBytes(),
                     image.data() + (r / a.rows()) * a.slicePitch + (r % a.rows()) * a.pitch, a.rowBytes());
     }},
    {"Runtime2D", true,
     [](const Array& a, const Bytes& host) {
       // The height is the raw extent height, 0 for the 1D shape, which must still copy its single
       // row.
       ASSERT_EQ(cudaMemcpy2DToArray(a.handle, 0, 0, host.data(), a.rowBytes(), a.rowBytes(), a.extent.height,
                                     cudaMemcpyDeviceToDevice),
                 cudaSuccess);
     },
     [](const Array& to, const Array& from) {
       ASSERT_EQ(cudaMemcpy2DArrayToArray(to.handle, 0, 0, from.handle, 0, 0, to.rowBytes(), to.extent.height),
                 cudaSuccess);
     },
     [](Bytes& host, const Array& a) {
       // The declared _ptds entry point given the null stream copies on the per-thread stream,
       // hence the synchronize on cudaStreamPerThread.
       ASSERT_EQ(cudaMemcpy2DFromArrayAsync_ptds(host.data(), a.rowBytes(), a.handle, 0, 0, a.rowBytes(),
                                                 a.extent.height, cudaMemcpyHostToDevice, nullptr),
                 cudaSuccess);
       ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
     }},
    {"Driver2D", true,
     [](const Array& a, const Bytes& host) {
       CUDA_MEMCPY2D c{};
       hostToArray(c, host.data(), a);
       c.Height = a.rows();
       ASSERT_EQ(cuMemcpy2D_v2(&c), CUDA_SUCCESS);
     },
     [](const Array& to, const Array& from) {
       // cudaMemcpyArrayToArray copies a run of bytes, so each row is copied on its own, at the
       // same row in both arrays.
       for (std::uint64_t y = 0; y < to.rows(); ++y)
         ASSERT_EQ(cudaMemcpyArrayToArray(to.handle, 0, y, from.handle, 0, y, to.rowBytes()), cudaSuccess);
     },
     [](Bytes& host, const Array& a) {
       CUDA_MEMCPY2D c{};
       arrayToHost(c, host.data(), a);
       c.Height = a.rows();
       ASSERT_EQ(cuMemcpy2DAsync_v2(&c, nullptr), CUDA_SUCCESS);
       ASSERT_EQ(cuStreamSynchronize(nullptr), CUDA_SUCCESS);
     }},
};

// Prints the route's name in gtest messages instead of the bytes of the struct.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class ArrayRoundTrip : public ::testing::TestWithParam<Route> {};

// For every shape the route can carry: copy in, check the padded layout, copy across to a second
// array, copy out, and compare with what was sent.
TEST_P(ArrayRoundTrip, HostToArrayToArrayToHostKeepsEveryByte) {
  const Route& route = GetParam();
  for (const Shape& shape : shapes) {
    if (route.twoDimensional && shape.extent.depth > 1) continue;
    SCOPED_TRACE(shape.name);
    const Array first(shape), second(shape);
    const Bytes sent = pattern(first.packedBytes(), 7);
    ASSERT_NO_FATAL_FAILURE(route.in(first, sent));
    // Checks the first hop on its own, so a failure there points at the in step rather than at a
    // later one.
    ASSERT_NO_FATAL_FAILURE(expectLaidOut(first, sent));
    ASSERT_NO_FATAL_FAILURE(route.across(second, first));
    Bytes received(sent.size());
    ASSERT_NO_FATAL_FAILURE(route.out(received, second));
    EXPECT_EQ(received, sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayRoundTrip, ::testing::ValuesIn(routes),
                         [](const auto& info) { return std::string(info.param.name); });

// 32 elements of 4 bytes give 128-byte rows, 8 of them.
const Shape wide2D{"2D", {32, 8, 0}, {32, 0, 0, 0, cudaChannelFormatKindUnsigned}};

TEST(ArrayCopies, SubBoxesLandAtTheirOffsets) {
  const Array array(wide2D);
  const Bytes source = pattern(64, 1);
  // Zeroes the whole image first, so every byte not written below must still read zero.
  Bytes want(array.imageBytes, 0);
  ASSERT_EQ(cuMemcpyHtoA_v2(array.driver(), 0, want.data(), want.size()), CUDA_SUCCESS);
  // wOffset in bytes, positions of three-dimensional copies in elements.
  ASSERT_EQ(cudaMemcpy2DToArray(array.handle, 12, 3, source.data(), 16, 8, 2, cudaMemcpyHostToDevice), cudaSuccess);
  cudaMemcpy3DParms p{};
  // dstPos x = 5 elements of 4 bytes is byte 20 of row 6, and the extent of 2 elements is 8 bytes
  // taken from source + 32.
  p.srcPtr = make_cudaPitchedPtr(const_cast<std::uint8_t*>(source.data()) + 32, 8, 8, 1);
  p.dstArray = array.handle;
  p.dstPos = {5, 6, 0};
  p.extent = {2, 1, 1};
  ASSERT_EQ(cudaMemcpy3D(&p), cudaSuccess);
  // 4 bytes from source[48] at byte 4 of row 7.
  ASSERT_EQ(cudaMemcpyToArray(array.handle, 4, 7, source.data() + 48, 4, cudaMemcpyHostToDevice), cudaSuccess);
  // The driver's linear form ignores the format: byte 256 wherever it falls.
  ASSERT_EQ(cuMemcpyHtoA_v2(array.driver(), 256, source.data() + 60, 4), CUDA_SUCCESS);

  // The expected image is built from the same offsets as the copies above.
  std::memcpy(&want[3 * array.pitch + 12], &source[0], 8);
  std::memcpy(&want[4 * array.pitch + 12], &source[16], 8);
  std::memcpy(&want[6 * array.pitch + 20], &source[32], 8);
  std::memcpy(&want[7 * array.pitch + 4], &source[48], 4);
  std::memcpy(&want[256], &source[60], 4);
  EXPECT_EQ(array.image(), want);

  Bytes back(8, 0);
  // Reads back 4 bytes of each of rows 3 and 4 from byte 12, packed at pitch 4, so the result is
  // source[0..3] then source[16..19].
  ASSERT_EQ(cudaMemcpy2DFromArray(back.data(), 4, array.handle, 12, 3, 4, 2, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, Bytes({source[0], source[1], source[2], source[3], source[16], source[17], source[18], source[19]}));
  // The 8 bytes at byte 20 of row 6 are the ones the 3D copy wrote.
  ASSERT_EQ(cudaMemcpyFromArray(back.data(), array.handle, 20, 6, 8, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, Bytes(source.begin() + 32, source.begin() + 40));
}

// Height 0 on a 1D array must copy its single row in both directions.
TEST(ArrayCopies, OneDimensionalArrayTakesHeightZeroAsOneRow) {
  const Array array(shapes[0]);
  const Bytes sent = pattern(array.rowBytes(), 3);
  ASSERT_EQ(cudaMemcpy2DToArray(array.handle, 0, 0, sent.data(), sent.size(), sent.size(), 0, cudaMemcpyDefault),
            cudaSuccess);
  Bytes received(sent.size());
  ASSERT_EQ(cudaMemcpy2DFromArray(received.data(), sent.size(), array.handle, 0, 0, sent.size(), 0,
                                  cudaMemcpyDefault),
            cudaSuccess);
  EXPECT_EQ(received, sent);
}

// A refused driver copy must leave cudaGetLastError at success, except the async 2D copy out of an
// array, which must set it.
TEST(ArrayCopies, DriverFailuresLeaveTheLastErrorExceptTheAsyncCopyFromAnArray) {
  const Array array(wide2D);
  std::uint8_t out[16];
  // Clears any earlier error so that only this test's calls count.
  cudaGetLastError();
  // An offset of slicePitch is expected to lie beyond this single-slice array.
  EXPECT_EQ(cuMemcpyAtoH_v2(out, array.driver(), array.slicePitch, 4), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  // The copy from an array runs an entry point that reports for itself.
  CUDA_MEMCPY2D c{};
  arrayToHost(c, out, array);
  // A destination pitch of 4 is shorter than the 8-byte width, so the copy must be refused.
  c.dstPitch = 4;
  c.WidthInBytes = 8;
  c.Height = 2;
  const std::uint32_t position = logPosition();
  EXPECT_EQ(cuMemcpy2DAsync_v2(&c, nullptr), CUDA_ERROR_INVALID_VALUE);
  // The log must name the runtime's cudaMemcpy2DFromArrayAsync, the call that sets the last error
  // checked next.
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("cudaMemcpy2DFromArrayAsync"));
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

/// Where byte k of a run from (wOffset, hOffset) lies in an array's image:
/// past the end of a row the run goes on at the start of the next.
std::uint64_t runByte(const Array& array, std::uint64_t wOffset, std::uint64_t hOffset, std::uint64_t k) {
  // With 128-byte rows, wOffset 100 and k 40 give offset 140, so the byte is at byte 12 of row
  // hOffset + 1.
  const std::uint64_t offset = wOffset + k;
  return (hOffset + offset / array.rowBytes()) * array.pitch + offset % array.rowBytes();
}

/// A copy of `count` bytes from (wOffset, hOffset) of a 32 x 8 array of
/// 4-byte elements (rows of 128 bytes).
struct RunCase {
  const char* name;
  std::uint64_t wOffset, hOffset, count;
  /// Empty: copied.
  const char* refusal;
};

// Counts are set against rows of 128 bytes: ExactlyToTheEnd starts at byte 64 of row 5 and its 64
// + 2 * 128 bytes end on the last byte of row 7, so one byte more is refused. PartialFirst...
// starts at byte 100 of row 1 and takes 28 bytes, rows 2 to 4, then 50 bytes of row 5.
const RunCase runCases[] = {
    {"WithinARow", 12, 3, 40, ""},
    {"ExactlyOneRow", 0, 2, 128, ""},
    {"PartialFirstWholeAndPartialLastRows", 100, 1, 28 + 3 * 128 + 50, ""},
    {"WholeImage", 0, 0, 8 * 128, ""},
    {"ExactlyToTheEnd", 64, 5, 64 + 2 * 128, ""},
    {"OneBytePastTheEnd", 64, 5, 64 + 2 * 128 + 1, "height + hOffset too large"},
    {"StartingPastTheRow", 128, 0, 4, "width + wOffset too large"},
    {"StartingPastTheLastRow", 0, 8, 4, "height + hOffset too large"},
};

/// Where the bytes of a run come from: `host` into the array, the array
/// out to `host`, or the second array into the first.
enum class RunSource { host, array, secondArray };

/// One of the entry points that copy a run.
struct RunRoute {
  const char* name;
  std::function<cudaError_t(const Array& to, const Array& from, const RunCase&, Bytes& host, cudaStream_t)> copy;
  // Selects which side's bytes the expected state takes from.
  RunSource source;
};

const RunRoute runRoutes[] = {
    {"ToArray",
     [](const Array& a, const Array&, const RunCase& c, Bytes& host, cudaStream_t) {
       return cudaMemcpyToArray(a.handle, c.wOffset, c.hOffset, host.data(), c.count, cudaMemcpyHostToDevice);
     },
     RunSource::host},
    {"ToArrayAsync",
     [](const Array& a, const Array&, const RunCase& c, Bytes& host, cudaStream_t stream) {
       return cudaMemcpyToArrayAsync(a.handle, c.wOffset, c.hOffset, host.data(), c.count, cudaMemcpyHostToDevice,
                                     stream);
     },
     RunSource::host},
    {"FromArray",
     [](const Array& a, const Array&, const RunCase& c, Bytes& host, cudaStream_t) {
       return cudaMemcpyFromArray(host.data(), a.handle, c.wOffset, c.hOffset, c.count, cudaMemcpyDeviceToHost);
     },
     RunSource::array},
    {"FromArrayAsync",
     [](const Array& a, const Array&, const RunCase& c, Bytes& host, cudaStream_t stream) {
       return cudaMemcpyFromArrayAsync(host.data(), a.handle, c.wOffset, c.hOffset, c.count, cudaMemcpyDeviceToHost,
                                       stream);
     },
     RunSource::array},
    // The source's rows are shorter and its run starts elsewhere in them.
    {"ArrayToArray",
     [](const Array& a, const Array& from, const RunCase& c, Bytes&, cudaStream_t) {
       // narrowTall rows are 25 * 4 = 100 bytes, 12 of them, so from byte 8 of row 1 it holds 1092
       // bytes, more than the largest accepted count of 1024.
       return cudaMemcpyArrayToArray(a.handle, c.wOffset, c.hOffset, from.handle, 8, 1, c.count);
     },
     RunSource::secondArray},
};

const Shape narrowTall{"2D", {25, 12, 0}, {32, 0, 0, 0, cudaChannelFormatKindUnsigned}};

class ArrayRunCopies : public ::testing::TestWithParam<RunCase> {};

// Every run case goes through every route on one created stream, which is synchronized before
// anything is checked.
TEST_P(ArrayRunCopies, GoOnRowAfterRowByteForByte) {
  const RunCase& c = GetParam();
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (const RunRoute& route : runRoutes) {
    SCOPED_TRACE(route.name);
    const Array array(wide2D), source(narrowTall);
    // Patterns everywhere, padding included, so a byte in the wrong place shows.
    const Bytes before = pattern(array.imageBytes, 5), sourceImage = pattern(source.imageBytes, 9);
    ASSERT_EQ(cuMemcpyHtoA_v2(array.driver(), 0, before.data(), before.size()), CUDA_SUCCESS);
    ASSERT_EQ(cuMemcpyHtoA_v2(source.driver(), 0, sourceImage.data(), sourceImage.size()), CUDA_SUCCESS);
    // 16 spare bytes past the count must come back unchanged.
    const Bytes sent = pattern(c.count + 16, 11);
    Bytes host = sent;
    const std::uint32_t position = logPosition();
    const cudaError_t result = route.copy(array, source, c, host, stream);
    // Synchronizes even after a refusal, so the async routes have finished before the images are
    // read.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    // A non-empty refusal text means the call must fail with nothing changed on either side.
    if (*c.refusal) {
      EXPECT_EQ(result, cudaErrorInvalidValue);
      EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(c.refusal));
      EXPECT_EQ(array.image(), before);
      EXPECT_EQ(host, sent);
      continue;
    }
    ASSERT_EQ(result, cudaSuccess);
    Bytes image = before, received = sent;
    // Builds the expected image and host bytes one run byte at a time with runByte, then compares
    // them whole.
    for (std::uint64_t k = 0; k < c.count; ++k) {
      const std::uint64_t at = runByte(array, c.wOffset, c.hOffset, k);
      switch (route.source) {
      case RunSource::host: image[at] = sent[k]; break;
      case RunSource::array: received[k] = before[at]; break;
      // The source is read at its own run position from (8, 1) in its 100-byte rows.
      case RunSource::secondArray: image[at] = sourceImage[runByte(source, 8, 1, k)]; break;
      }
    }
    EXPECT_EQ(array.image(), image);
    EXPECT_EQ(host, received);
  }
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayRunCopies, ::testing::ValuesIn(runCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Where a one-row copy takes its 40 bytes from and puts them: host bytes
/// into row 3 of the array from byte 12, those bytes out to the host, or
/// device memory out to the host.
enum class OneRow { intoArray, outOfArray, deviceToHost };

struct OneRowCase {
  const char* name;
  OneRow kind;
  std::function<int(const Array&, const void* from, void* to, cudaStream_t)> copy;
};

// 40 bytes fit in a 128-byte row from byte 12, since 12 + 40 = 52.
constexpr std::size_t oneRowBytes = 40;

// A driver record for one 40-byte row, with every pitch left at 0.
CUDA_MEMCPY2D oneRowRecord() {
  CUDA_MEMCPY2D c{};
  c.WidthInBytes = oneRowBytes;
  c.Height = 1;
  return c;
}

// A single row never uses its pitch: 0, or any pitch short of the width.
const OneRowCase oneRowCases[] = {
    {"Runtime2D", OneRow::deviceToHost,
     [](const Array&, const void* from, void* to, cudaStream_t) {
       // Pitch 0 on both sides.
       return int(cudaMemcpy2D(to, 0, from, 0, oneRowBytes, 1, cudaMemcpyDeviceToHost));
     }},
    {"Runtime2DAsyncShortPitches", OneRow::deviceToHost,
     [](const Array&, const void* from, void* to, cudaStream_t stream) {
       // Pitches 3 and 5 are both shorter than the 40-byte width.
       return int(cudaMemcpy2DAsync(to, 3, from, 5, oneRowBytes, 1, cudaMemcpyDeviceToHost, stream));
     }},
    {"Runtime2DToArray", OneRow::intoArray,
     [](const Array& a, const void* from, void*, cudaStream_t) {
       return int(cudaMemcpy2DToArray(a.handle, 12, 3, from, 0, oneRowBytes, 1, cudaMemcpyHostToDevice));
     }},
    {"Runtime2DToArrayAsync", OneRow::intoArray,
     [](const Array& a, const void* from, void*, cudaStream_t stream) {
       // A source pitch of 7, short of the width.
       return int(cudaMemcpy2DToArrayAsync(a.handle, 12, 3, from, 7, oneRowBytes, 1, cudaMemcpyHostToDevice, stream));
     }},
    {"Runtime2DFromArray", OneRow::outOfArray,
     [](const Array& a, const void*, void* to, cudaStream_t) {
       return int(cudaMemcpy2DFromArray(to, 0, a.handle, 12, 3, oneRowBytes, 1, cudaMemcpyDeviceToHost));
     }},
    {"Runtime2DFromArrayAsync", OneRow::outOfArray,
     [](const Array& a, const void*, void* to, cudaStream_t stream) {
       return int(cudaMemcpy2DFromArrayAsync(to, 0, a.handle, 12, 3, oneRowBytes, 1, cudaMemcpyDeviceToHost, stream));
     }},
    {"Driver2DToArray", OneRow::intoArray,
     [](const Array& a, const void* from, void*, cudaStream_t) {
       CUDA_MEMCPY2D c = oneRowRecord();
       c.srcMemoryType = CU_MEMORYTYPE_HOST;
       c.srcHost = from;
       c.dstMemoryType = CU_MEMORYTYPE_ARRAY;
       c.dstArray = a.driver();
       c.dstXInBytes = 12;
       c.dstY = 3;
       return int(cuMemcpy2D_v2(&c));
     }},
    {"Driver2DAsyncFromArray", OneRow::outOfArray,
     [](const Array& a, const void*, void* to, cudaStream_t stream) {
       CUDA_MEMCPY2D c = oneRowRecord();
       c.srcMemoryType = CU_MEMORYTYPE_ARRAY;
       c.srcArray = a.driver();
       c.srcXInBytes = 12;
       c.srcY = 3;
       c.dstMemoryType = CU_MEMORYTYPE_HOST;
       c.dstHost = to;
       return int(cuMemcpy2DAsync_v2(&c, stream));
     }},
    {"Driver2D", OneRow::deviceToHost,
     [](const Array&, const void* from, void* to, cudaStream_t) {
       CUDA_MEMCPY2D c = oneRowRecord();
       c.srcMemoryType = CU_MEMORYTYPE_DEVICE;
       // Device memory from cudaMalloc is passed in as a driver pointer.
       c.srcDevice = reinterpret_cast<CUdeviceptr>(from);
       c.dstMemoryType = CU_MEMORYTYPE_HOST;
       c.dstHost = to;
       return int(cuMemcpy2D_v2(&c));
     }},
};

void PrintTo(const OneRowCase& row, std::ostream* out) { *out << row.name; }

class OneRowCopies : public ::testing::TestWithParam<OneRowCase> {};

// Each case must succeed despite its pitch and touch exactly 40 bytes at its place.
TEST_P(OneRowCopies, IgnoreThePitch) {
  const OneRowCase& row = GetParam();
  const Array array(wide2D);
  const Bytes image = pattern(array.imageBytes, 13), sent = pattern(oneRowBytes, 17);
  ASSERT_EQ(cuMemcpyHtoA_v2(array.driver(), 0, image.data(), image.size()), CUDA_SUCCESS);
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, oneRowBytes), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(device, sent.data(), oneRowBytes, cudaMemcpyHostToDevice), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  // 8 extra bytes of 0xEE after the 40 must stay untouched.
  Bytes received(oneRowBytes + 8, 0xEE);
  // Only the device-to-host cases read device memory; the other cases read the host pattern.
  const void* from = row.kind == OneRow::deviceToHost ? device : sent.data();
  // The result is compared as an int with 0, the success value of both APIs.
  EXPECT_EQ(row.copy(array, from, received.data(), stream), 0);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  // Row 3 from byte 12, where the array cases copy.
  const std::uint64_t at = 3 * array.pitch + 12;
  Bytes wantImage = image, wantReceived(oneRowBytes + 8, 0xEE);
  switch (row.kind) {
  case OneRow::intoArray: std::copy(sent.begin(), sent.end(), wantImage.begin() + at); break;
  case OneRow::outOfArray: std::copy(image.begin() + at, image.begin() + at + oneRowBytes, wantReceived.begin()); break;
  case OneRow::deviceToHost: std::copy(sent.begin(), sent.end(), wantReceived.begin()); break;
  }
  EXPECT_EQ(array.image(), wantImage);
  EXPECT_EQ(received, wantReceived);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  ASSERT_EQ(cudaFree(device), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Arrays, OneRowCopies, ::testing::ValuesIn(oneRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CopyErrorCase {
  const char* name;
  std::function<int(cudaArray_t target)> call;
  int code;
  const char* message;
};

// Four below the largest 64-bit value, so adding a width of 8 or an element offset wraps around.
constexpr std::uint64_t nearWrap = ~std::uint64_t{0} - 3;
// Shared host buffer, refilled with 0xab before each case.
std::uint8_t host[4096];
int foreignObject;

// Returns a handle that was valid and has already been freed.
cudaArray_t freedArray() {
  cudaArray_t array = nullptr;
  EXPECT_EQ(cudaMallocArray(&array, &wide2D.format, 8, 8, 0), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
  return array;
}

cudaArray_t foreign() { return reinterpret_cast<cudaArray_t>(&foreignObject); }

// One mipmapped array made on first use and reused, cast to an array handle so that the cast can
// be shown to be refused.
cudaArray_t mipmappedAsArray() {
  static cudaMipmappedArray_t mip = [] {
    cudaMipmappedArray_t made = nullptr;
    EXPECT_EQ(cudaMallocMipmappedArray(&made, &wide2D.format, make_cudaExtent(8, 8, 0), 2, 0), cudaSuccess);
    return made;
  }();
  return reinterpret_cast<cudaArray_t>(mip);
}

// A 3D copy into dst, from src when it is given, otherwise from host rows of pitch 1024, 4 rows
// high.
int copy3D(cudaArray_t dst, cudaArray_t src, cudaPos dstPos, cudaExtent extent) {
  cudaMemcpy3DParms p{};
  p.dstArray = dst;
  p.dstPos = dstPos;
  if (src) p.srcArray = src;
  else p.srcPtr = make_cudaPitchedPtr(host, 1024, 1024, 4);
  p.extent = extent;
  return int(cudaMemcpy3D(&p));
}

// Casts a driver result to int for the shared code column.
int driver(CUresult result) { return int(result); }
CUarray driverHandle(cudaArray_t array) { return reinterpret_cast<CUarray>(array); }

// Every row targets a 32 x 8 array of 4-byte elements.
const CopyErrorCase copyErrorCases[] = {
    {"ToArrayNullArray", [](cudaArray_t) { return int(cudaMemcpyToArray(nullptr, 0, 0, host, 4, cudaMemcpyDefault)); },
     1, "`dst` is null"},
    {"ToArrayFreedHandle",
     [](cudaArray_t) { return int(cudaMemcpyToArray(freedArray(), 0, 0, host, 4, cudaMemcpyDefault)); }, 400,
     "invalid array handle"},
    {"ToArrayForeignHandle",
     [](cudaArray_t) { return int(cudaMemcpy2DToArray(foreign(), 0, 0, host, 4, 4, 1, cudaMemcpyDefault)); }, 400,
     "invalid array handle"},
    {"ToArrayMipmappedHandle",
     [](cudaArray_t) {
       return int(cudaMemcpy2DToArrayAsync(mipmappedAsArray(), 0, 0, host, 4, 4, 1, cudaMemcpyDefault, nullptr));
     },
     400, "invalid array handle"},
    {"ToArrayPastRowEnd",
     [](cudaArray_t a) { return int(cudaMemcpy2DToArray(a, 124, 0, host, 8, 8, 1, cudaMemcpyDefault)); }, 1,
     "width + wOffset too large"},
    {"ToArrayPastLastRow",
     [](cudaArray_t a) { return int(cudaMemcpy2DToArray(a, 0, 7, host, 8, 8, 2, cudaMemcpyDefault)); }, 1,
     "height + hOffset too large"},
    {"ToArrayWrappingOffset",
     [](cudaArray_t a) { return int(cudaMemcpy2DToArray(a, nearWrap, 0, host, 8, 8, 1, cudaMemcpyDefault)); }, 1,
     "Copy extent or pitch overflows the address space"},
    {"ToArrayShortPitch",
     [](cudaArray_t a) { return int(cudaMemcpy2DToArray(a, 0, 0, host, 4, 8, 2, cudaMemcpyDefault)); }, 1,
     "spitch < width"},
    {"FromArrayShortPitch",
     [](cudaArray_t a) { return int(cudaMemcpy2DFromArray(host, 4, a, 0, 0, 8, 2, cudaMemcpyDefault)); }, 1,
     "dpitch < width"},
    {"FromArrayFreedHandle",
     [](cudaArray_t) { return int(cudaMemcpyFromArray(host, freedArray(), 0, 0, 4, cudaMemcpyDefault)); }, 400,
     "invalid array handle"},
    {"FromArrayWrappingRow",
     [](cudaArray_t a) { return int(cudaMemcpy2DFromArray(host, 8, a, 0, nearWrap, 8, 8, cudaMemcpyDefault)); }, 1,
     "Copy extent or pitch overflows the address space"},
    {"ArrayToArraySourcePastEnd",
     [](cudaArray_t a) { return int(cudaMemcpy2DArrayToArray(a, 0, 0, a, 64, 0, 128, 1, cudaMemcpyDefault)); }, 1,
     "width + wOffset too large"},
    {"ArrayToArrayForeignSource",
     [](cudaArray_t a) { return int(cudaMemcpyArrayToArray(a, 0, 0, foreign(), 0, 0, 4, cudaMemcpyDefault)); }, 400,
     "invalid array handle"},
    {"Copy3DPastArrayX", [](cudaArray_t a) { return copy3D(a, nullptr, {31, 0, 0}, {2, 1, 1}); }, 1,
     "out of bounds copy in array X axis"},
    {"Copy3DPastArrayY", [](cudaArray_t a) { return copy3D(a, nullptr, {0, 4, 0}, {1, 5, 1}); }, 1,
     "out of bounds copy in array Y axis"},
    {"Copy3DPastArrayZ", [](cudaArray_t a) { return copy3D(a, nullptr, {0, 0, 1}, {1, 1, 1}); }, 1,
     "out of bounds copy in array Z axis"},
    {"Copy3DWrappingPosition", [](cudaArray_t a) { return copy3D(a, nullptr, {nearWrap, 0, 0}, {8, 1, 1}); }, 1,
     "Copy extent or pitch overflows the address space"},
    {"Copy3DFreedSource", [](cudaArray_t a) { return copy3D(a, freedArray(), {0, 0, 0}, {1, 1, 1}); }, 400,
     "invalid array handle"},
    {"Copy3DElementSizesDiffer",
     [](cudaArray_t a) {
       // Elements of 2 bytes against the target's 4; a 3D copy between arrays must refuse unequal
       // element sizes.
       static const cudaChannelFormatDesc twoBytes{16, 0, 0, 0, cudaChannelFormatKindUnsigned};
       cudaArray_t other = nullptr;
       EXPECT_EQ(cudaMallocArray(&other, &twoBytes, 8, 8, 0), cudaSuccess);
       const int code = copy3D(a, other, {0, 0, 0}, {1, 1, 1});
       // Frees the second array before returning so the case leaves nothing behind.
       cudaFreeArray(other);
       return code;
     },
     1, "Array element sizes are not equal"},
    {"DriverHtoAPastEnd",
     [](cudaArray_t a) {
       // Starts 2 bytes before 8 * pitch, so a 4-byte copy ends 2 bytes past it.
       const std::uint64_t pitch = quorvane::useArray(a)->pitch;
       return driver(cuMemcpyHtoA_v2(driverHandle(a), pitch * 8 - 2, host, 4));
     },
     1,
     "offset + ByteCount exceeds the array"},
    {"DriverHtoAWrappingOffset",
     [](cudaArray_t a) { return driver(cuMemcpyHtoA_v2(driverHandle(a), nearWrap, host, 8)); }, 1,
     "Copy extent or pitch overflows the address space"},
    {"DriverAtoHFreedHandle",
     [](cudaArray_t) { return driver(cuMemcpyAtoHAsync_v2(host, driverHandle(freedArray()), 0, 4, nullptr)); }, 400,
     "invalid array handle"},
    {"DriverAtoANullDestination",
     [](cudaArray_t a) { return driver(cuMemcpyAtoA_v2(nullptr, 0, driverHandle(a), 0, 4)); }, 1,
     "`dstArray` is null"},
    {"DriverDtoAForeignHandle",
     [](cudaArray_t) { return driver(cuMemcpyDtoA_v2(driverHandle(foreign()), 0, 0x1000, 4)); }, 400,
     "invalid array handle"},
    {"Driver2DPastLastRow",
     [](cudaArray_t a) {
       CUDA_MEMCPY2D c{};
       c.srcMemoryType = CU_MEMORYTYPE_HOST;
       c.srcHost = host;
       c.srcPitch = 8;
       c.dstMemoryType = CU_MEMORYTYPE_ARRAY;
       c.dstArray = driverHandle(a);
       // Row 8 is one past the last of the 8 rows.
       c.dstY = 8;
       c.WidthInBytes = 8;
       c.Height = 1;
       return driver(cuMemcpy2D_v2(&c));
     },
     1, "height + hOffset too large"},
};

void PrintTo(const CopyErrorCase& row, std::ostream* out) { *out << row.name; }

class ArrayCopyErrors : public ::testing::TestWithParam<CopyErrorCase> {};

// Each refused call must log its text and, once the device is idle, leave the target's image as it
// was.
TEST_P(ArrayCopyErrors, RefusedWithCodeAndTextLeavingTheArrayAlone) {
  const CopyErrorCase& row = GetParam();
  const Array target(wide2D);
  std::memset(host, 0xab, sizeof(host));
  const Bytes before = target.image();
  const std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(target.handle), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
  // Waits for any queued work, so an async copy that went through anyway would show in the image.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(target.image(), before);
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayCopyErrors, ::testing::ValuesIn(copyErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
